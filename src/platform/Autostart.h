#pragma once
// The programs the desktop session starts when the user logs in.
//
// The Linux driver keeps one desktop entry "<name>.desktop" per program in the autostart
// folders of the XDG base directories: the machine-wide folder (the first folder of
// $XDG_CONFIG_DIRS, default /etc/xdg, followed by "/autostart") first, and the user's
// ($XDG_CONFIG_HOME, default ~/.config, followed by "/autostart") when the machine-wide one
// refuses the file. The folders are taken from the environment at every call. A machine-wide
// entry that this user may not remove is hidden from this user's session by an entry of the
// same name with Hidden=true in the user's folder, as the XDG autostart rules define.

#include <string>

class AutostartEntries {
public:
    virtual ~AutostartEntries() = default;

    // Writes the entry `name` that starts the program at programPath. False when no place
    // takes the entry (nothing is written then); throws std::system_error when a place took
    // it but writing it failed.
    virtual bool Add(const std::string& name, const std::string& programPath) = 0;
    // Removes the entry `name` from every place, or hides from this user the one that cannot
    // be removed; true when one was removed or hidden.
    virtual bool Remove(const std::string& name) = 0;
};

class XdgAutostart final : public AutostartEntries {
public:
    bool Add(const std::string& name, const std::string& programPath) override;
    bool Remove(const std::string& name) override;

    // The two autostart folders as the environment names them now; empty when there is none.
    static std::string MachineFolder();
    static std::string UserFolder();

    // The desktop entry that starts programPath. Its Exec key holds the path as one quoted
    // argument, so a path with blanks, quotes, dollars or percent signs names exactly that
    // program.
    static std::string DesktopEntry(const std::string& name, const std::string& programPath);
    // The entry that hides a machine-wide entry of that name from the user's session.
    static std::string HiddenEntry(const std::string& name);
};
