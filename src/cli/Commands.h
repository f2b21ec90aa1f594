#pragma once
// The commands of kelvor-cli, the headless front end: each runs the program's own engine
// without a window and returns the process's exit code.

#include <functional>
#include <string>
#include <vector>

using Arguments = std::vector<std::string>;

// What main() knows of the running program, for the commands that use it.
struct CliContext {
    // The running executable's full path.
    std::string ExecutablePath;
    // The program folder, found at the first call (the folder's reason for passing over the
    // executable's folder then goes to the standard error). Only sync without hosts and update
    // ask: serve and query run where there is none, as the packaged service does. Raises
    // KelvorError when the folder is refused.
    std::function<std::string()> Folder;
};

// Exit codes shared by every command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct CliCommand {
    const char* name;
    const char* usage;   // the arguments after the command's name
    const char* summary; // one line for --help
    int (*run)(const Arguments& args, const CliContext& context);
};

int RunSyncCommand(const Arguments& args, const CliContext& context);
int RunQueryCommand(const Arguments& args);
int RunServeCommand(const Arguments& args);
int RunUpdateCommand(const Arguments& args, const CliContext& context);
int RunStatusCommand(const Arguments& args);

// Writes "kelvor-cli: <message>" to standard error and returns kExitUsage.
int UsageError(const std::string& message);
