// Where the program keeps its files.
#include "platform/ProgramFolder.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}
} // namespace

std::string ExecutablePath() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
}

std::string ProgramFolder() {
    if (const char* home = std::getenv("KELVOR_HOME"); home && *home)
        return WithoutTrailingSlash(home);

    const std::string exe = ExecutablePath();
    if (!exe.empty()) {
        const std::string folder = fs::path(exe).parent_path().string();
        if (access(folder.c_str(), W_OK) == 0)
            return folder;
    }

    std::string config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        config = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        config = std::string(home) + "/.config";
    else
        config = "/tmp";
    const std::string folder = WithoutTrailingSlash(config) + "/kelvor";
    std::error_code ec;
    fs::create_directories(folder, ec);
    return folder;
}
