// The internet update check.
#include "update/UpdateCheck.h"

#include "common/Error.h"
#include "common/SocketWait.h"
#include "common/Text.h"
#include "config/IniValues.h"
#include "platform/Minisign.h"
#include "platform/ProgramFolder.h"
#include "platform/SafeFile.h"
#include "update/Qor_files.h"
#include "update/ReleaseComment.h"

#include <QCoreApplication>
#include <QProcess>

#include <filesystem>
#include <sys/stat.h>
#include <system_error>

namespace fs = std::filesystem;

bool UpdateOwner::StartProgram(const std::string& path) {
    return StartDownloadedProgram(path);
}

void UpdateOwner::Quit() {
    QCoreApplication::exit(0);
}

bool StartDownloadedProgram(const std::string& path) {
    std::error_code ec;
    const fs::path program = fs::absolute(path, ec);
    struct stat info {};
    if (ec || stat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    // Executable for whoever may read it.
    if (chmod(program.c_str(), info.st_mode | ((info.st_mode & 0444) >> 2)) != 0)
        return false;
    return QProcess::startDetached(QString::fromStdString(program.string()), {},
                                   QString::fromStdString(program.parent_path().string()));
}

void DownloadProgress(UpdateOwner& owner, std::int64_t done, std::int64_t total) {
    owner.SetBarMax(static_cast<double>(total));
    owner.SetBarCaption(SizeText(done) + " of " + SizeText(total));
    owner.SetBarPosition(static_cast<double>(done));
}

std::int64_t MaxInstallerBytes(std::string_view setting) {
    std::optional<std::int32_t> mebibytes = ParseWholeNumber(setting);
    if (!mebibytes || *mebibytes < 1)
        mebibytes = ParseWholeNumber(kDefaultMaxInstallerMB);
    return std::int64_t{*mebibytes} << 20;
}

std::string MessageLine(const Clock& clock, const std::string& text) {
    return TimeText(clock.Now()) + "> " + text;
}

// The state a running check shares with the check object: the owner is gone (null) once the
// check object is destroyed, and the check ends at its next step.
struct UpdateCheck::Run {
    UpdateOwner* owner = nullptr;
    bool busy = false;
};

namespace {

// Raised inside a check whose owner is gone.
struct CheckCancelled {};

// What a check works with, copied at its start.
struct CheckOptions {
    UpdateEndpoint server;
    std::string executablePath;
    int ownBuild = 0;
    std::string programFolder;
    std::string updateKey;
    bool offerDownload = true;
    std::int64_t maxInstallerSize = 0;
    std::string serverProblem;
};

// The verdict on the downloaded file: empty when it verified, else the reason it did not.
std::string SignatureProblem(const std::string& file, const std::string& signatureFile,
                             const std::string& updateKey, std::string& trustedComment) {
    const auto key = ParseMinisignPublicKey(updateKey);
    if (!key)
        return "the update key setting is not a minisign public key";
    std::error_code ec;
    const auto size = fs::file_size(signatureFile, ec);
    if (ec || size > kMaxSignatureFileBytes)
        return SignatureVerdictText(SignatureVerdict::Malformed);
    const std::optional<std::string> text = ReadWholeFile(signatureFile);
    if (!text)
        return "the signature cannot be read";
    const SignatureCheck check = VerifyMinisign(file, *text, *key);
    trustedComment = check.trustedComment;
    return check.verdict == SignatureVerdict::Valid ? std::string()
                                                    : SignatureVerdictText(check.verdict);
}

// What is wrong with the words of a verified signature of the file asked for as name; empty
// when they name that file and the right build: the build the server offered (offeredBuild,
// 0 for none), or without an offer any build not older than our own.
std::string ReleaseProblem(const std::string& trustedComment, const std::string& name,
                           std::int32_t offeredBuild, std::int32_t ownBuild) {
    const ReleaseWords words = ParseReleaseWords(trustedComment);
    const std::int32_t wanted = offeredBuild >= 1 ? offeredBuild : ownBuild;
    if (!words.file)
        return "the trusted comment names no file (file:" + name + ")";
    if (*words.file != name)
        return "the signature is for " + PrintableText(*words.file) + ", not for " + name;
    if (!words.build)
        return "the trusted comment names no build (build:" + IntToText(wanted) + ")";
    if (offeredBuild >= 1 && *words.build != offeredBuild)
        return "the signature is for build " + IntToText(*words.build) +
               ", the server offered build " + IntToText(offeredBuild);
    if (*words.build < ownBuild)
        return "the signature is for build " + IntToText(*words.build) + ", older than our build " +
               IntToText(ownBuild);
    return {};
}

class CheckSteps {
public:
    CheckSteps(std::shared_ptr<UpdateCheck::Run> run, CheckOptions options)
        : FRun(std::move(run)), FOptions(std::move(options)) {}

    // Steps 1 to 14; a return before "Updating finished" leaves result.finished false.
    QCoro::Task<> Perform(UpdateResult& result) {
        Owner().ClearMessages();
        if (!FOptions.serverProblem.empty()) {
            Owner().SetBarCaption("Update Failed");
            throw KelvorError(FOptions.serverProblem);
        }
        const UpdateEndpoint& server = FOptions.server;
        Owner().SetBarCaption("Updating..");
        AddMessage("Checking updates on " + server.Host + ":" + IntToText(server.Port) + "..");
        Owner().SetBarCaption("");
        Owner().SetBarPosition(0);

        bool found = false;
        const ValueReply build =
            co_await BuildExchange(server, std::string(kInstallerName), Sink());
        if (!build.connected) {
            Owner().SetBarCaption("Update Failed");
            co_return;
        }
        if (build.value >= 1)
            found = FOptions.ownBuild < build.value;
        co_await ProcessPendingEvents();

        const ValueReply date = co_await DateExchange(server, std::string(kInstallerName), Sink());
        if (!date.connected) {
            Owner().SetBarCaption("Update Failed");
            co_return;
        }
        // A file written at any time on the release day itself is not older than that day. A
        // later day never offers a lower build than our own.
        const bool lowerBuild = build.value >= 1 && build.value < FOptions.ownBuild;
        if (date.value >= 1 && FileDate(FOptions.executablePath) < date.value && !lowerBuild)
            found = true;

        result.answered = build.answered && date.answered;
        result.updateFound = found;
        AddMessage(found ? "Update available" : "No update available at the moment");
        Owner().SetBarCaption(found ? "Update Available" : "No Updates Available");
        co_await ProcessPendingEvents();

        if (found && FOptions.offerDownload) {
            Owner().SetBarCaption("Downloading update");
            const std::optional<std::string> path = co_await Owner().ChooseSavePath(
                WithTrailingBackslash(FOptions.programFolder) + std::string(kInstallerName));
            if (!path) {
                Owner().SetBarCaption("Update Failed");
                AddMessage("Updating interrupted");
                co_return;
            }
            co_await Install(*path, build.value >= 1 ? build.value : 0, result);
        }

        AddMessage("Updating finished");
        Owner().SetBarPosition(FFinalPosition);
        result.finished = true;
    }

private:
    UpdateOwner& Owner() const {
        if (!FRun->owner)
            throw CheckCancelled{};
        return *FRun->owner;
    }

    void AddMessage(const std::string& text) const { Owner().AddMessage(text); }

    MessageSink Sink() const {
        return [this](const std::string& text) { AddMessage(text); };
    }

    // The installer's progress on the bar, which then ends full (its Max is the file's size).
    TTransferProgressEvent Progress() {
        return
            [this](const std::string&, const std::string&, std::int64_t done, std::int64_t total) {
                DownloadProgress(Owner(), done, total);
                FFinalPosition = static_cast<double>(total);
            };
    }

    // Steps 12 and 13: the download, its signature and the question. The signature must vouch
    // for the file asked for and for the build offered (0: none).
    QCoro::Task<> Install(const std::string& path, std::int32_t offeredBuild,
                          UpdateResult& result) {
        const std::string folder = WithTrailingBackslash(fs::path(path).parent_path().string());
        const std::string name = NamePart(path);
        result.downloaded = co_await DownloadFile(FOptions.server, path, folder, Sink(), Progress(),
                                                  FOptions.maxInstallerSize);
        if (!result.downloaded) {
            Owner().SetBarCaption("Update Failed");
            co_return;
        }
        // The installer runs only with a valid signature by the update key, fetched beside it.
        // The bar stays with the installer; the message list shows the signature's download.
        const std::string signatureName = name + ".minisig";
        const bool signatureArrived =
            co_await DownloadFile(FOptions.server, folder + signatureName, folder, Sink(), {},
                                  static_cast<std::int64_t>(kMaxSignatureFileBytes));
        Owner().SetBarCaption("Update Downloaded");
        std::string trustedComment;
        std::string problem = signatureArrived
                                  ? SignatureProblem(folder + name, folder + signatureName,
                                                     FOptions.updateKey, trustedComment)
                                  : "there is no signature";
        if (problem.empty())
            problem = ReleaseProblem(trustedComment, name, offeredBuild, FOptions.ownBuild);
        if (!problem.empty()) {
            Owner().SetBarCaption("Update Failed");
            AddMessage("The signature of " + name + " did not verify: " + problem);
            co_return;
        }
        result.verified = true;
        AddMessage("The signature of " + name +
                   " is valid (trusted comment: " + PrintableText(trustedComment) + ")");
        const bool yes = co_await Owner().Confirm("Run " + name + " now?");
        if (!yes)
            co_return;
        result.started = Owner().StartProgram(folder + name);
        if (!result.started)
            AddMessage("Failed to start " + name);
    }

    std::shared_ptr<UpdateCheck::Run> FRun;
    CheckOptions FOptions;
    // Where the bar ends: 100, or the installer's size once it has been downloaded.
    double FFinalPosition = 100;
};

} // namespace

UpdateCheck::UpdateCheck(UpdateOwner& owner)
    : ExecutablePath(::ExecutablePath()), ProgramFolder(::ProgramFolder()),
      FRun(std::make_shared<Run>()) {
    FRun->owner = &owner;
    int major = 0, minor = 0, release = 0;
    GetFileVersion(ExecutablePath, major, minor, release, OwnBuild);
}

UpdateCheck::~UpdateCheck() {
    FRun->owner = nullptr;
}

bool UpdateCheck::Busy() const {
    return FRun->busy;
}

QCoro::Task<UpdateResult> UpdateCheck::CheckForUpdate() {
    UpdateResult result;
    if (FRun->busy)
        co_return result;
    // From here on the check works on its own copies: the check object may go while it runs.
    const std::shared_ptr<Run> run = FRun;
    run->busy = true;
    CheckSteps steps(run, {Server, ExecutablePath, OwnBuild, ProgramFolder, UpdateKey,
                           OfferDownload, MaxInstallerSize, ServerProblem});
    std::optional<std::string> error;
    try {
        co_await steps.Perform(result);
    } catch (const CheckCancelled&) {
    } catch (const std::exception& e) {
        error = e.what();
    }
    run->busy = false;
    if (error && run->owner)
        run->owner->ShowError(*error);
    if (result.started && run->owner)
        run->owner->Quit();
    co_return result;
}
