// The file-helper component.
#include "update/Qor_files.h"

#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/VersionRecord.h"

#include <cctype>

// Returns -1 when nothing matches. Otherwise the time is rounded down to an even second. The
// double modulo keeps this correct for times before 1970: 7 becomes 6, and -3 becomes -4.
TDateTime FileDate(const std::string& path) {
    const auto seconds = LastWriteOfFirstMatch(path);
    if (!seconds)
        return -1;
    // A packed file date counts whole pairs of seconds.
    const std::int64_t even = *seconds - (((*seconds % 2) + 2) % 2);
    return UnixToLocal(static_cast<double>(even));
}

// The four outputs are written only after a record was read, so callers' initial values survive a
// false return.
bool GetFileVersion(const std::string& path, int& major, int& minor, int& release, int& build) {
    const auto numbers = ReadVersionRecord(path);
    if (!numbers)
        return false;
    major = numbers->major;
    minor = numbers->minor;
    release = numbers->release;
    build = numbers->build;
    return true;
}

TQor_files::TQor_files(const std::string& executablePath) : TQor_Custom_Component("r1.23/") {
    // Both values are taken once here. DiskSerial and OnlocalDrive return them later without
    // reading again.
    FOnlocalDrive = IsLocalDrive(executablePath);
    FDiskSerial = DriveSerial("C");
}

bool TQor_files::GetFileVersion(const std::string& path, int& major, int& minor, int& release,
                                int& build) const {
    return ::GetFileVersion(path, major, minor, release, build);
}

// Only the four known ids map to user folders; any other id gives an empty string.
std::string TQor_files::SpecialFolder(int id) const {
    switch (id) {
    case CSIDL_DESKTOP:
        return UserFolder(UserFolderKind::Desktop);
    case CSIDL_PROGRAMS:
        return UserFolder(UserFolderKind::Applications);
    case CSIDL_PERSONAL:
        return UserFolder(UserFolderKind::Documents);
    case CSIDL_STARTUP:
        return UserFolder(UserFolderKind::Autostart);
    default:
        return {};
    }
}

// A drive letter alone, or with ":", ":/" or ":\\", is treated as a drive: "c" or "C:/" reads the
// root file system "/", and any other letter gives an empty string. Anything else, such as "CD" or
// "/home", is read as a path.
std::string TQor_files::DriveSerial(const std::string& drive) const {
    std::string path = drive;
    // A drive letter, with or without its colon and root.
    if (!drive.empty() && std::isalpha(static_cast<unsigned char>(drive[0])) &&
        (drive.size() == 1 || drive.substr(1) == ":" || drive.substr(1) == ":/" ||
         drive.substr(1) == ":\\")) {
        if (std::toupper(static_cast<unsigned char>(drive[0])) != 'C')
            return {};
        path = "/";
    }
    const auto serial = FileSystemSerial(path);
    return serial ? SerialText(*serial) : std::string();
}

bool TQor_files::IsLocalDrive(const std::string& path) const {
    return IsLocalFileSystem(path);
}
