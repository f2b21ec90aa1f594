#pragma once
// The commands of kelvor-cli, the headless front end: each runs the program's own engine
// without a window and returns the process's exit code.

#include <string>
#include <vector>

using Arguments = std::vector<std::string>;

// Exit codes shared by every command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct CliCommand {
    const char* name;
    const char* usage;   // the arguments after the command's name
    const char* summary; // one line for --help
    int (*run)(const Arguments& args);
};

int RunSyncCommand(const Arguments& args);
int RunQueryCommand(const Arguments& args);
int RunServeCommand(const Arguments& args);
int RunUpdateCommand(const Arguments& args);
int RunStatusCommand(const Arguments& args);

// Writes "kelvor-cli: <message>" to standard error and returns kExitUsage.
int UsageError(const std::string& message);
