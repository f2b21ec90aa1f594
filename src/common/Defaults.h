#pragma once
// The maker's values and the built-in defaults, gathered in one place.

#include <array>
#include <string_view>

// The program's name: the title of the application and of every message box.
inline constexpr std::string_view kProgramTitle = "Kelvor";
// Contact address that follows each component's revision tag.
inline constexpr std::string_view kMakerContact = "support@kelvor.example";
// The maker's web page, linked from the about box.
inline constexpr std::string_view kMakerWebAddress = "https://www.kelvor.example/";
// The maker's time server.
inline constexpr std::string_view kMakerTimeServer = "time.kelvor.example";
// The maker's update server (the update protocol's port is its own).
inline constexpr std::string_view kDefaultUpdateServer = "update.kelvor.example";
// The maker's public key for installers fetched by the internet update: a minisign public key
// line. Only installers signed with the matching secret key, which never leaves the maker, run.
inline constexpr std::string_view kMakerUpdateKey =
    "RWSDvJza9eGBq/sGL9oG3PyrQt105+w+h42hrg8xcC9Lvi5qGyJ/Y2tg";
// The largest installer the internet update downloads, in MiB ("maxinstallermb").
inline constexpr std::string_view kDefaultMaxInstallerMB = "1024";
// The files of the program folder: the settings, the server list and its backup.
inline constexpr std::string_view kSettingsFileName = "Kelvor.INI";
inline constexpr std::string_view kServerListFileName = "TimeServers.Lst";
inline constexpr std::string_view kServerListBackupName = "TimeServers.Bak";
// The sync interval box's text until the user types another, in seconds.
inline constexpr std::string_view kDefaultIntervalText = "3600";

// The server list used when the list file cannot be loaded: four public network time
// servers, the maker's time server and a public web site about world time.
inline constexpr std::array<std::string_view, 6> kDefaultTimeServers = {
    "0.pool.ntp.org",  "1.pool.ntp.org", "time.nist.gov",
    "ptbtime1.ptb.de", kMakerTimeServer, "www.timeanddate.com",
};
