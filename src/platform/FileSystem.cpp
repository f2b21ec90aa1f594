// Files, folders and the file systems they lie on.
#include "platform/FileSystem.h"

#include "platform/Autostart.h"
#include "platform/SafeFile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::optional<std::int64_t> LastWrite(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return static_cast<std::int64_t>(info.st_mtim.tv_sec);
}

std::string HomeFolder() {
    return Environment("HOME");
}

// $XDG_CONFIG_HOME, or $HOME/.config; only an absolute path counts.
std::string ConfigHome() {
    const std::string xdg = Environment("XDG_CONFIG_HOME");
    if (!xdg.empty() && xdg[0] == '/')
        return xdg;
    return HomeFolder() + "/.config";
}

std::string DataHome() {
    const std::string xdg = Environment("XDG_DATA_HOME");
    if (!xdg.empty() && xdg[0] == '/')
        return xdg;
    return HomeFolder() + "/.local/share";
}

// The folder "user-dirs.dirs" names for key (XDG_DESKTOP_DIR="$HOME/Desktop"): a quoted path
// that starts with "$HOME/" or "/"; empty when the file names none.
std::string UserDirsEntry(const std::string& key) {
    const std::optional<std::string> text = ReadWholeFile(ConfigHome() + "/user-dirs.dirs");
    if (!text)
        return {};
    std::string found;
    std::size_t start = 0;
    while (start < text->size()) {
        std::size_t end = text->find('\n', start);
        if (end == std::string::npos)
            end = text->size();
        const std::string line = text->substr(start, end - start);
        start = end + 1;
        const std::string prefix = key + "=\"";
        if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 1 || line.back() != '"')
            continue;
        const std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/'))
            found = HomeFolder() + value.substr(5);
        else if (!value.empty() && value[0] == '/')
            found = value;
    }
    return found;
}

} // namespace

bool WildcardMatch(std::string_view pattern, std::string_view name) {
    // Greedy matching with one point to return to: the last '*' and where it stood in the name.
    std::size_t p = 0, n = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

std::optional<std::int64_t> LastWriteOfFirstMatch(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.find_first_of("*?") == std::string::npos)
        return LastWrite(path);

    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : path.substr(0, slash);
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return std::nullopt;
    std::vector<std::string> matches;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view entryName = entry->d_name;
        if (entryName != "." && entryName != ".." && WildcardMatch(name, entryName))
            matches.emplace_back(entryName);
    }
    closedir(dir);
    std::sort(matches.begin(), matches.end());
    const std::string prefix = folder == "/" ? folder : folder + "/";
    for (const std::string& match : matches)
        if (const auto time = LastWrite(prefix + match))
            return time;
    return std::nullopt;
}

std::string UserFolder(UserFolderKind kind) {
    std::string folder;
    switch (kind) {
    case UserFolderKind::Desktop:
        folder = UserDirsEntry("XDG_DESKTOP_DIR");
        if (folder.empty())
            folder = HomeFolder() + "/Desktop";
        break;
    case UserFolderKind::Documents:
        folder = UserDirsEntry("XDG_DOCUMENTS_DIR");
        if (folder.empty())
            folder = HomeFolder();
        break;
    case UserFolderKind::Applications:
        folder = DataHome() + "/applications";
        break;
    case UserFolderKind::Autostart:
        folder = XdgAutostart::UserFolder();
        break;
    }
    std::error_code ec;
    if (folder.empty() || folder[0] != '/' || !fs::is_directory(folder, ec))
        return {};
    return folder;
}

std::optional<std::uint32_t> FileSystemSerial(const std::string& path) {
    struct statvfs info {};
    if (statvfs(path.c_str(), &info) != 0)
        return std::nullopt;
    return static_cast<std::uint32_t>(info.f_fsid & 0xFFFFFFFFu);
}

std::string SerialText(std::uint32_t serial) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", serial);
    return text;
}

bool IsLocalFileSystem(const std::string& path) {
    // The file system types (statfs's f_type) that are no local disk.
    static constexpr unsigned long kNotLocal[] = {
        // network
        0x6969,     // NFS
        0x517B,     // SMB
        0xFF534D42, // CIFS
        0xFE534D42, // SMB2
        0x73757245, // Coda
        0x5346414F, // AFS
        0x564C,     // NCP
        0x01021997, // 9P
        0x00C36400, // Ceph
        0x0BD00BD0, // Lustre
        // optical
        0x9660,     // ISO 9660
        0x15013346, // UDF
        // memory
        0x01021994, // tmpfs
        0x858458F6, // ramfs
    };
    fs::path at = path.empty() ? fs::path(".") : fs::path(path);
    std::error_code ec;
    while (!fs::exists(at, ec)) {
        const fs::path parent = at.parent_path();
        if (parent.empty() || parent == at)
            break;
        at = parent;
    }
    struct statfs info {};
    if (statfs(at.c_str(), &info) != 0)
        return false;
    const auto type = static_cast<unsigned long>(info.f_type) & 0xFFFFFFFFul;
    return std::find(std::begin(kNotLocal), std::end(kNotLocal), type) == std::end(kNotLocal);
}
