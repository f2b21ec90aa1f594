// The programs the desktop session starts: XDG autostart desktop entries.
#include "platform/Autostart.h"

#include "platform/SafeFile.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Only absolute paths count in the XDG variables; anything else is ignored.
std::string AbsoluteOrEmpty(const std::string& path) {
    return (!path.empty() && path[0] == '/') ? path : std::string();
}

// The entry's file name, or nothing when the name cannot be one file in the folder.
std::optional<std::string> EntryFileName(const std::string& name) {
    if (name.empty() || name.find_first_of(std::string("/\0", 2)) != std::string::npos)
        return std::nullopt;
    return name + ".desktop";
}

// A value of string type: backslash and the line-breaking characters escaped.
std::string EscapeStringValue(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    if (!out.empty() && out[0] == ' ')
        out.replace(0, 1, "\\s");
    return out;
}

// The path as the Exec key's command: in double quotes, with '"', '`', '$' and '\' escaped by a
// backslash and '%' doubled; the string escapes apply on top of that. GLib's launchers look
// for the program of an Exec key before they replace "%%" by "%", so they would not find a
// program whose path holds a '%': such a path is handed to env, found on every PATH, which
// runs it after the replacement.
std::string ExecCommand(const std::string& path) {
    std::string arg = path.find('%') == std::string::npos ? "\"" : "env \"";
    for (const char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            arg += '\\';
        else if (c == '%')
            arg += '%';
        arg += c;
    }
    arg += '"';
    return EscapeStringValue(arg);
}

} // namespace

std::string XdgAutostart::MachineFolder() {
    std::string first = "/etc/xdg";
    if (const char* dirs = std::getenv("XDG_CONFIG_DIRS"); dirs && *dirs) {
        const std::string list = dirs;
        const std::string head = AbsoluteOrEmpty(list.substr(0, list.find(':')));
        if (!head.empty())
            first = head;
    }
    return first + "/autostart";
}

std::string XdgAutostart::UserFolder() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config) {
        const std::string absolute = AbsoluteOrEmpty(config);
        if (!absolute.empty())
            return absolute + "/autostart";
    }
    if (const char* home = std::getenv("HOME"); home) {
        const std::string absolute = AbsoluteOrEmpty(home);
        if (!absolute.empty())
            return absolute + "/.config/autostart";
    }
    return {};
}

std::string XdgAutostart::DesktopEntry(const std::string& name, const std::string& programPath) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           EscapeStringValue(name) +
           "\n"
           "Exec=" +
           ExecCommand(programPath) + "\n";
}

std::string XdgAutostart::HiddenEntry(const std::string& name) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           EscapeStringValue(name) +
           "\n"
           "Hidden=true\n";
}

bool XdgAutostart::Add(const std::string& name, const std::string& programPath) {
    const std::optional<std::string> fileName = EntryFileName(name);
    if (!fileName)
        return false;
    const std::string machine = MachineFolder(), user = UserFolder();
    for (const std::string& folder : {machine, user}) {
        if (folder.empty())
            continue;
        std::error_code ec;
        fs::create_directories(folder, ec);
        std::optional<AtomicFile> file;
        try {
            file.emplace(folder + "/" + *fileName);
        } catch (const std::system_error&) {
            continue; // this place refuses the entry: try the next one
        }
        file->Commit(DesktopEntry(name, programPath));
        // A user's entry of the same name (one that hid the machine-wide entry, or an older
        // one) would stand in for the machine-wide entry just written.
        if (folder == machine && !user.empty())
            unlink((user + "/" + *fileName).c_str());
        return true;
    }
    return false;
}

bool XdgAutostart::Remove(const std::string& name) {
    const std::optional<std::string> fileName = EntryFileName(name);
    if (!fileName)
        return false;
    const std::string machine = MachineFolder(), user = UserFolder();
    const std::string machineEntry = machine + "/" + *fileName;
    const std::string userEntry = user.empty() ? std::string() : user + "/" + *fileName;

    bool removed = unlink(machineEntry.c_str()) == 0;
    // A machine-wide entry we may not remove is hidden for this user by an entry of the
    // same name with Hidden=true in the user's folder, which takes its place.
    struct stat info {};
    const bool machineStays = !removed && lstat(machineEntry.c_str(), &info) == 0;
    if (userEntry.empty())
        return removed;
    if (!machineStays)
        return unlink(userEntry.c_str()) == 0 || removed;
    const std::string hidden = HiddenEntry(name);
    if (ReadWholeFile(userEntry) == hidden)
        return false; // hidden already
    std::error_code ec;
    fs::create_directories(user, ec);
    try {
        WriteFileAtomically(userEntry, hidden);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}
