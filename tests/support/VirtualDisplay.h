#pragma once
// An Xvfb display of the test's own, on the first free display number from 70 on, run as a
// plain child process and stopped with the test.

#include "support/TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

class VirtualDisplay {
public:
    // Starts Xvfb and waits until its socket is there; false when no display could be started.
    bool Start(const std::string& screen = "800x600x24") {
        namespace fs = std::filesystem;
        const std::string xvfb = FindProgram("Xvfb");
        for (int n = 70; n < 100 && !xvfb.empty(); ++n) {
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            if (fs::exists(socket) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
                continue;
            auto server = std::make_unique<ChildProcess>();
            // -noreset: the server stays as it is while no client is connected (a window
            // manager started before the program would otherwise be dropped).
            if (!server->Start(xvfb, {":" + std::to_string(n), "-screen", "0", screen, "-nolisten",
                                      "tcp", "-noreset"}))
                continue;
            // The display is ours once its lock file names our server: another test may have
            // taken the same number a moment earlier, and then its socket is there too.
            const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
            const auto ours = [&] {
                return std::atoll(ReadFileBytes(lock).c_str()) == server->Pid() &&
                       fs::exists(socket);
            };
            if (WaitUntil([&] { return ours() || !server->Running(); }, std::chrono::seconds(5)) &&
                server->Running() && ours()) {
                FServer = std::move(server);
                Name = ":" + std::to_string(n);
                return true;
            }
        }
        return false;
    }

    // ":70" and so on, for DISPLAY.
    std::string Name;

private:
    std::unique_ptr<ChildProcess> FServer;
};
