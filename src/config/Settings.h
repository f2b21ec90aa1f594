#pragma once
// The program's settings: "Kelvor.INI" (section "general") and the server list file
// "TimeServers.Lst" with its backup "TimeServers.Bak", all in the program folder.
//
// Settings is one field per key of the settings file, plus the server list. LoadSettings reads
// both files; SaveSettings writes them back ("Apply Settings"). What only a window does with
// the values (ticking boxes, minimising, naming the log file) is left to the caller.

#include "common/DateTime.h"
#include "common/Defaults.h"
#include "config/ServerList.h"

#include <string>
#include <string_view>

inline constexpr std::string_view kSettingsSection = "general";

struct Settings {
    // "timeservers": the server list, sorted; loaded from the list file, never from the key.
    ServerList TimeServers;
    // "updateserver": read and written back.
    std::string UpdateServer;
    // "runonwinstart", "minimizeonstart", "logtofile", "logfilename", "startserver".
    bool RunOnWinStart = false;
    bool MinimizeOnStart = false;
    bool LogToFile = false;
    std::string LogFileName;
    bool StartServer = false;
    // "adminpass": the administrator password in its stored form (PasswordDigest.h).
    std::string AdminPass;
    // "admincheck", "updateinterval" (as typed), "custominterval".
    bool AdminCheck = false;
    std::string UpdateInterval = std::string(kDefaultIntervalText);
    bool CustomInterval = false;
    // "starttime": the reference time of the sync cycle; read, never written.
    TDateTime StartTime = 0;
    // "updatekey": the minisign public key line that downloaded installers must be signed with;
    // read, never written (a key the user set by hand stays as it is).
    std::string UpdateKey = std::string(kMakerUpdateKey);
    // "maxinstallermb": the largest installer the internet update downloads, in MiB, as written
    // (MaxInstallerBytes reads it); read, never written.
    std::string MaxInstallerMB = std::string(kDefaultMaxInstallerMB);
    // "systemtimeservice": kSystemTimeServiceKeep when the user declined to take the clock over
    // from the system's time service; read, never written by "Apply Settings" (SaveSettingsKey
    // writes it when the user answers).
    std::string SystemTimeService;

    friend bool operator==(const Settings&, const Settings&) = default;
};

// Reads the settings file and the server list file of a folder.
// - A settings file that does not exist leaves every field as Settings{} has it. Otherwise a
//   missing key or a value that does not parse gives the key's default ("updateserver": the
//   maker's update server; "updateinterval": "3600"; "updatekey": the maker's public key;
//   "maxinstallermb": "1024"; booleans false; "starttime" 0). As Windows' INI reader does, a
//   value loses one pair of matching double or single quotes around it, and a file with a
//   UTF-16 byte-order mark is read as UTF-16 text.
// - An empty "logfilename" turns "logtofile" off.
// - The list comes from the list file, or is the six default entries when the file cannot be
//   read (an empty file is an empty list); either way sorted without regard to case. Entries
//   that hold a NUL byte are left out; listMessage (when given) then receives a message that
//   names them, and stays empty otherwise.
Settings LoadSettings(const std::string& folder, std::string* listMessage = nullptr);

// What became of the server list file at a save.
struct SaveResult {
    // Empty when the list file was saved; otherwise the message for the user.
    std::string listFailure;
    explicit operator bool() const { return listFailure.empty(); }
};

// "Apply Settings": writes the window's keys into the settings file as it stands (other keys,
// "updatekey" among them, other sections and comments stay), in their fixed order, and turns a
// plain admin password into its digest first (in settings too). A new settings file is made
// 0600 (it holds the password's digest); a replaced one keeps its mode. The settings file is
// refused, with KelvorError and nothing written, when it cannot be read or holds a NUL byte
// (keys after it would be lost), is read-only, or is a symbolic link; a failure to write it
// raises KelvorError too.
// Then copies the list file to the backup and writes the list file. The list file is left as
// it is when it exists but cannot be read, is read-only, or is a symbolic link, and so is the
// backup when it is a symbolic link; each gives a failure that says so.
// Every file is replaced as a whole, so a failure leaves the previous file as it was.
SaveResult SaveSettings(const std::string& folder, Settings& settings);

// Writes one key of the section "general" into the settings file as it stands, at once (other
// keys, sections and comments stay); a missing file is made (0600). Refuses, and fails, as
// SaveSettings does for the settings file, with KelvorError.
void SaveSettingsKey(const std::string& folder, const char* key, const std::string& value);

// "systemtimeservice": the system's time service keeps the clock, and the user wants it so.
inline constexpr std::string_view kSystemTimeServiceKey = "systemtimeservice";
inline constexpr std::string_view kSystemTimeServiceKeep = "keep";

// The messages that follow a save.
inline constexpr std::string_view kSettingsAppliedText = "Settings applied succesfully.";
std::string ListSaveFailedText(const std::string& folder);
