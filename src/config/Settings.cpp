// The program's settings: the settings file and the server list file.
#include "config/Settings.h"

#include "common/Error.h"
#include "common/Text.h"
#include "common/TextOrder.h"
#include "common/TextRules.h"
#include "config/FileText.h"
#include "config/IniValues.h"
#include "config/PasswordDigest.h"
#include "platform/SafeFile.h"

#include <SimpleIni.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>
#include <variant>

namespace fs = std::filesystem;

namespace {

// ---- The keys ----------------------------------------------------------------------------

// Which keys "Apply Settings" writes: the window's own (ReadWrite, WriteOnly). A key the window
// does not own (ReadOnly) is never written, so it stays in the file exactly as it stands.
enum class KeyUse { ReadWrite, WriteOnly, ReadOnly };

using Field = std::variant<std::string Settings::*, bool Settings::*, TDateTime Settings::*,
                           ServerList Settings::*>;

struct SettingsKey {
    const char* name;
    Field field;
    KeyUse use = KeyUse::ReadWrite;
    // What a text key reads as when it is missing (the other kinds read as false and 0).
    std::string_view textDefault = {};
};

// Every key, in the order in which the keys are written; "starttime", "updatekey",
// "maxinstallermb" and "systemtimeservice" are read only.
const SettingsKey kKeys[] = {
    {"timeservers", &Settings::TimeServers, KeyUse::WriteOnly},
    {"updateserver", &Settings::UpdateServer, KeyUse::ReadWrite, kDefaultUpdateServer},
    {"runonwinstart", &Settings::RunOnWinStart},
    {"minimizeonstart", &Settings::MinimizeOnStart},
    {"logtofile", &Settings::LogToFile},
    {"logfilename", &Settings::LogFileName},
    {"startserver", &Settings::StartServer},
    {"adminpass", &Settings::AdminPass},
    {"admincheck", &Settings::AdminCheck},
    {"updateinterval", &Settings::UpdateInterval, KeyUse::ReadWrite, kDefaultIntervalText},
    {"custominterval", &Settings::CustomInterval},
    {"starttime", &Settings::StartTime, KeyUse::ReadOnly},
    {"updatekey", &Settings::UpdateKey, KeyUse::ReadOnly, kMakerUpdateKey},
    {"maxinstallermb", &Settings::MaxInstallerMB, KeyUse::ReadOnly, kDefaultMaxInstallerMB},
    {kSystemTimeServiceKey.data(), &Settings::SystemTimeService, KeyUse::ReadOnly},
};

template <class... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

// raw is the file's value, or null when the key is missing.
void ReadKey(const SettingsKey& key, const char* raw, Settings& settings) {
    const std::string_view value = UnquotedIniValue(raw ? raw : "");
    std::visit(Overloaded{
                   [&](std::string Settings::*f) {
                       settings.*f = raw ? std::string(value) : std::string(key.textDefault);
                   },
                   [&](bool Settings::*f) { settings.*f = ReadBool(value, false); },
                   [&](TDateTime Settings::*f) {
                       settings.*f = ParseDecimal(value, DecimalSeparator()).value_or(0);
                   },
                   [&](ServerList Settings::*) {},
               },
               key.field);
}

std::string KeyText(const SettingsKey& key, const Settings& settings) {
    return std::visit(Overloaded{
                          [&](std::string Settings::*f) { return QuotedIniValue(settings.*f); },
                          [&](bool Settings::*f) { return BoolText(settings.*f); },
                          [&](TDateTime Settings::*f) { return FloatToText(settings.*f); },
                          [&](ServerList Settings::*f) { return DelimitedText(settings.*f, '|'); },
                      },
                      key.field);
}

// ---- The settings file as it stands ------------------------------------------------------

// SimpleIni keeps a comment with the entry that follows it, so comments after the last entry
// would be lost: a section of this name, added after the file's text, holds them and is left
// out again when the file is written.
const std::string kTrailerName = "\x01kelvor-trailing-comments";
const std::string kTrailerHeader = "[" + kTrailerName + "]\n";

class SettingsDocument {
public:
    explicit SettingsDocument(const std::string& bytes) : FIni(false, true, false) {
        FileText file = DecodeFileText(bytes);
        FEncoding = file.encoding;
        // The reader stops at a NUL byte: whatever follows it is not read.
        FHoldsNul = file.text.find('\0') != std::string::npos;
        FTrailer = file.text.find(kTrailerName) == std::string::npos;
        // Several values of one key: the first is read, and writing the key replaces them all.
        FIni.SetSpaces(false);
        if (FTrailer)
            file.text += "\n" + kTrailerHeader;
        const std::string text = WithoutUnclosedSections(file.text);
        if (FIni.LoadData(text.data(), text.size()) < 0)
            throw std::bad_alloc();
    }

    bool HoldsNul() const { return FHoldsNul; }

    const char* Get(const char* key) const {
        return FIni.GetValue(kSettingsSection.data(), key, nullptr);
    }
    void Set(const char* key, const std::string& value) {
        FIni.SetValue(kSettingsSection.data(), key, value.c_str(), nullptr, true);
    }

    std::string Text() const {
        // A file read with a byte-order mark is written with one.
        std::string out;
        FIni.Save(out, FIni.IsUnicode());
        const std::size_t at = FTrailer ? out.find(kTrailerHeader) : std::string::npos;
        if (at != std::string::npos) {
            out.erase(at, kTrailerHeader.size());
            // Sections are set apart by two blank lines; keep no more where the header stood.
            std::size_t begin = at, end = at;
            while (begin > 0 && out[begin - 1] == '\n')
                --begin;
            while (end < out.size() && out[end] == '\n')
                ++end;
            const char* joint = begin == 0 ? "" : end == out.size() ? "\n" : "\n\n\n";
            out.replace(begin, end - begin, joint);
        }
        return EncodeFileText(FIni.IsUnicode() ? out : GuardLeadingMark(std::move(out)), FEncoding);
    }

private:
    CSimpleIniA FIni;
    FileEncoding FEncoding = FileEncoding::Bytes;
    bool FHoldsNul = false;
    bool FTrailer = true;
};

std::string InFolder(const std::string& folder, std::string_view name) {
    return folder + "/" + std::string(name);
}

KelvorError WriteError(const std::string& path, const std::string& reason) {
    return KelvorError("Unable to write to " + path + ": " + reason);
}

// Why a file was not written; a link at its name also says what to do instead.
std::string Refusal(const std::system_error& error) {
    std::string reason = FailureReason(error);
    if (dynamic_cast<const RefusedFile*>(&error) && error.code().value() == ELOOP)
        reason += ", which is never written through (remove it, or set KELVOR_HOME to keep the "
                  "files in another folder)";
    return reason;
}

std::string ListRefusedText(const std::string& path, const std::string& reason) {
    return "Failed to save list of time servers.\r" + path + ": " + reason + ".";
}

bool IsRegularFile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

// The backup of the list: made when it can be; its failure alone does not stop the save,
// except a link at its name, which is reported. Returns that report.
std::optional<std::string> MakeBackup(const std::string& path, const std::string& bytes) {
    try {
        WriteFileAtomically(path, bytes);
    } catch (const RefusedFile& e) {
        if (e.code().value() == ELOOP)
            return ListRefusedText(path, Refusal(e));
    } catch (const std::system_error&) {
    }
    return std::nullopt;
}

} // namespace

Settings LoadSettings(const std::string& folder, std::string* listMessage) {
    Settings settings;
    const std::string iniPath = InFolder(folder, kSettingsFileName);
    std::error_code ec;
    if (fs::is_regular_file(iniPath, ec)) {
        // A file that exists but cannot be read reads as a file without keys.
        const SettingsDocument ini(ReadWholeFile(iniPath).value_or(std::string()));
        for (const SettingsKey& key : kKeys)
            if (key.use != KeyUse::WriteOnly)
                ReadKey(key, ini.Get(key.name), settings);
    }
    if (settings.LogFileName.empty())
        settings.LogToFile = false;

    const std::string listPath = InFolder(folder, kServerListFileName);
    std::optional<ServerListFile> list = LoadServerList(listPath);
    settings.TimeServers = list ? std::move(list->entries) : DefaultServerList();
    SortNoCase(settings.TimeServers);
    if (listMessage)
        *listMessage = list && !list->leftOut.empty() ? LeftOutEntriesText(listPath, list->leftOut)
                                                      : std::string();
    return settings;
}

namespace {

// Changes keys in the settings file as it stands and replaces it as a whole.
void ChangeSettingsFile(const std::string& iniPath,
                        const std::function<void(SettingsDocument&)>& change) {
    // The file holds the password's digest: only its owner may read a new one.
    std::optional<AtomicFile> iniFile;
    try {
        iniFile.emplace(iniPath, 0600);
    } catch (const std::system_error& e) {
        throw WriteError(iniPath, Refusal(e));
    }
    // Keys are changed in the file as it stands; one that exists but cannot be read whole is
    // not replaced by our keys alone.
    std::string bytes;
    std::error_code ec;
    if (fs::exists(iniPath, ec)) {
        std::optional<std::string> old = ReadWholeFile(iniPath);
        if (!old)
            throw WriteError(iniPath, "the file cannot be read");
        bytes = std::move(*old);
    }
    SettingsDocument ini(bytes);
    if (ini.HoldsNul())
        throw WriteError(iniPath, "the file holds a NUL byte, and what follows it would be lost");
    change(ini);
    try {
        iniFile->Commit(ini.Text());
    } catch (const std::system_error& e) {
        throw WriteError(iniPath, FailureReason(e));
    }
}

void SetKey(SettingsDocument& ini, const std::string& iniPath, const char* key,
            const std::string& value) {
    // A line break would end the value and start a line of its own.
    if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        throw WriteError(iniPath, std::string("the value of '") + key +
                                      "' holds a line break or a NUL byte");
    ini.Set(key, value);
}

} // namespace

SaveResult SaveSettings(const std::string& folder, Settings& settings) {
    const std::string iniPath = InFolder(folder, kSettingsFileName);
    settings.AdminPass = StoredPasswordForm(settings.AdminPass);
    ChangeSettingsFile(iniPath, [&](SettingsDocument& ini) {
        for (const SettingsKey& key : kKeys)
            if (key.use != KeyUse::ReadOnly)
                SetKey(ini, iniPath, key.name, KeyText(key, settings));
    });

    const std::string listPath = InFolder(folder, kServerListFileName);
    try {
        AtomicFile listFile(listPath);
        const std::optional<std::string> old = ReadWholeFile(listPath);
        // A list that cannot be read may still be the user's only copy.
        if (!old && IsRegularFile(listPath))
            return {ListRefusedText(listPath, "the file cannot be read, so it is left as it is")};
        if (old) {
            if (std::optional<std::string> refused =
                    MakeBackup(InFolder(folder, kServerListBackupName), *old))
                return {*refused};
        }
        listFile.Commit(ServerListText(settings.TimeServers));
        return {};
    } catch (const RefusedFile& e) {
        return {ListRefusedText(listPath, Refusal(e))};
    } catch (const std::exception&) {
        return {ListSaveFailedText(folder)};
    }
}

void SaveSettingsKey(const std::string& folder, const char* key, const std::string& value) {
    const std::string iniPath = InFolder(folder, kSettingsFileName);
    ChangeSettingsFile(
        iniPath, [&](SettingsDocument& ini) { SetKey(ini, iniPath, key, QuotedIniValue(value)); });
}

std::string ListSaveFailedText(const std::string& folder) {
    return "Failed to save list of time servers.\r\rBackup list exists in folder:\r" + folder;
}
