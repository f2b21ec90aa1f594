#pragma once
// The file-helper component: the program's version numbers and file date, the user's special
// folders, and the drive the program runs from.
//
// Folder ids are the shell's numbers; on this system they name the XDG user folders. The drive
// C: stands for the file system of the root folder "/".

#include "common/DateTime.h"
#include "common/Qor_component.h"

#include <string>

// Shell folder ids that SpecialFolder knows.
inline constexpr int CSIDL_DESKTOP = 0;
inline constexpr int CSIDL_PROGRAMS = 2;
inline constexpr int CSIDL_PERSONAL = 5;
inline constexpr int CSIDL_STARTUP = 7;

// The last-write time of the first file or folder that path names (wildcards '*' and '?' in
// its last element), in local time at 2-second resolution; -1 when nothing matches.
TDateTime FileDate(const std::string& path);

// The numbers of the file's version record (major and minor from the high word of the file
// version, release and build from its low word). False, with the four left untouched, when the
// file has none or cannot be read.
bool GetFileVersion(const std::string& path, int& major, int& minor, int& release, int& build);

class TQor_files : public TQor_Custom_Component {
public:
    // executablePath: the running executable.
    explicit TQor_files(const std::string& executablePath);

    // Taken at creation: the serial of drive C: as 8 upper-case hexadecimal digits (empty when it
    // could not be read), and whether the running executable lies on a local disk.
    const std::string& DiskSerial() const { return FDiskSerial; }
    bool OnlocalDrive() const { return FOnlocalDrive; }
    // Read at every call.
    std::string _Desktop() const { return SpecialFolder(CSIDL_DESKTOP); }
    std::string _Programs() const { return SpecialFolder(CSIDL_PROGRAMS); }
    std::string _Startup() const { return SpecialFolder(CSIDL_STARTUP); }
    std::string _Personal() const { return SpecialFolder(CSIDL_PERSONAL); }

    bool GetFileVersion(const std::string& path, int& major, int& minor, int& release,
                        int& build) const;
    // The folder of that id; empty for an unknown id or a folder that does not exist.
    std::string SpecialFolder(int id) const;
    // The serial of a drive ("C", "C:" or "C:/" for the root's file system) or of the file system
    // that holds a path; empty when it cannot be read or the drive letter is another one.
    std::string DriveSerial(const std::string& drive) const;
    // Whether the path lies on a local disk (not on a network, optical or memory file system).
    bool IsLocalDrive(const std::string& path) const;

private:
    std::string FDiskSerial;
    bool FOnlocalDrive = false;
};
