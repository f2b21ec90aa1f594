// Where the program keeps its files.
#include "platform/ProgramFolder.h"

#include "common/Defaults.h"
#include "common/Error.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The folder of the files when the executable's own is not used: made 0700 when missing.
std::string UsersFolder() {
    std::string base;
    if (const std::string config = Environment("XDG_CONFIG_HOME"); !config.empty())
        base = config;
    else if (const std::string home = Environment("HOME"); !home.empty())
        base = home + "/.config";
    if (!base.empty()) {
        std::error_code ec;
        fs::create_directories(base, ec);
    } else {
        // The session's own folder, which only the user may enter; never one others share.
        base = Environment("XDG_RUNTIME_DIR");
        if (base.empty())
            throw KelvorError("No folder for the settings: none of KELVOR_HOME, "
                              "XDG_CONFIG_HOME, HOME and XDG_RUNTIME_DIR is set.");
    }
    const std::string folder = WithoutTrailingSlash(base) + "/kelvor";
    mkdir(folder.c_str(), 0700);
    return folder;
}

// Programs installed into the system (by the package, or by `cmake --install` under /usr/local)
// live under /usr; their folder holds programs, not one user's settings. A copy unpacked there
// by hand is still portable once its folder keeps the settings or the server list.
bool IsPortableFolder(const fs::path& folder) {
    const fs::path system = "/usr";
    const auto [end, _] = std::mismatch(system.begin(), system.end(), folder.begin(), folder.end());
    if (end != system.end())
        return true;
    struct stat info {};
    for (const std::string_view name : {kSettingsFileName, kServerListFileName})
        if (lstat((folder / name).c_str(), &info) == 0)
            return true;
    return false;
}

} // namespace

std::string ExecutablePath() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
}

std::string UnsafeFolderReason(const std::string& folder) {
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0)
        return {};
    if (!S_ISDIR(info.st_mode))
        return "it is not a folder";
    if (info.st_uid != geteuid() && info.st_uid != 0)
        return "it belongs to another user";
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return (info.st_mode & S_IWOTH) != 0 ? "every user may write to it"
                                             : "its group may write to it";
    return {};
}

ProgramFolderChoice ChooseProgramFolder(const std::string& executablePath) {
    // The user named this folder: it is used, or refused, but never silently replaced.
    if (const std::string home = Environment("KELVOR_HOME"); !home.empty()) {
        const std::string folder = WithoutTrailingSlash(home);
        if (const std::string reason = UnsafeFolderReason(folder); !reason.empty())
            throw KelvorError("KELVOR_HOME names " + folder + ", which is not used: " + reason +
                              ".");
        return {folder, {}};
    }

    std::string passedOver;
    if (!executablePath.empty()) {
        const std::string folder = fs::path(executablePath).parent_path().string();
        if (access(folder.c_str(), W_OK) == 0 && IsPortableFolder(folder)) {
            const std::string reason = UnsafeFolderReason(folder);
            if (reason.empty())
                return {folder, {}};
            passedOver =
                "The program's folder " + folder + " is not used for the settings: " + reason + ".";
        }
    }

    const std::string folder = UsersFolder();
    if (const std::string reason = UnsafeFolderReason(folder); !reason.empty())
        throw KelvorError("The folder " + folder + " is not used for the settings: " + reason +
                          ".");
    if (!passedOver.empty())
        passedOver += " Using " + folder + ".";
    return {folder, passedOver};
}

std::string ProgramFolder() {
    const ProgramFolderChoice choice = ChooseProgramFolder(ExecutablePath());
    static std::atomic_flag told;
    if (!choice.passedOver.empty() && !told.test_and_set())
        std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, choice.passedOver.c_str());
    return choice.folder;
}
