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

inline constexpr std::string_view kSettingsFileName = "Kelvor.INI";
inline constexpr std::string_view kServerListFileName = "TimeServers.Lst";
inline constexpr std::string_view kServerListBackupName = "TimeServers.Bak";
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
    // "updatekey": the minisign public key line that downloaded installers must be signed with.
    std::string UpdateKey = std::string(kMakerUpdateKey);
    // "maxinstallermb": the largest installer the internet update downloads, in MiB, as written
    // (MaxInstallerBytes reads it); read, never written.
    std::string MaxInstallerMB = std::string(kDefaultMaxInstallerMB);

    friend bool operator==(const Settings&, const Settings&) = default;
};

// Reads the settings file and the server list file of a folder.
// - A settings file that does not exist leaves every field as Settings{} has it. Otherwise a
//   missing key or a value that does not parse gives the key's default ("updateserver": the
//   maker's update server; "updateinterval": "3600"; "updatekey": the maker's public key;
//   "maxinstallermb": "1024"; booleans false; "starttime" 0).
// - An empty "logfilename" turns "logtofile" off.
// - The list comes from the list file, or is the six default entries when the file cannot be
//   read (an empty file is an empty list); either way sorted without regard to case.
Settings LoadSettings(const std::string& folder);

// "Apply Settings": writes the keys into the settings file as it stands (other keys, other
// sections and comments stay), in their fixed order, and turns a plain admin password into its
// digest first (in settings too). A failure there throws KelvorError and writes nothing more.
// Then copies the list file to the backup and writes the list file; false when that failed.
// Every file is replaced as a whole, so a failure leaves the previous file as it was.
bool SaveSettings(const std::string& folder, Settings& settings);

// The messages that follow a save.
inline constexpr std::string_view kSettingsAppliedText = "Settings applied succesfully.";
std::string ListSaveFailedText(const std::string& folder);
