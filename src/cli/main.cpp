// kelvor-cli: the program's engine without a window, for servers, scripts and tests.
#include "cli/Commands.h"

#include "platform/ProgramFolder.h"
#include "platform/VersionRecord.h"

#include <QCoreApplication>
#include <QNetworkProxy>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>

namespace {

// Both the help text and the command lookup walk this table in its order, and main runs the first
// entry whose name matches. Commands that need no program folder or executable path are wrapped in
// lambdas that drop the context, so every entry has the same signature.
const CliCommand kCommands[] = {
    {"sync", "[--dry-run] [--take-over] [HOST...]",
     "run one sync cycle now over the given hosts (without hosts: the server list\n"
     "      TimeServers.Lst of the program folder) and set the clock when it is off; with\n"
     "      --take-over, switch the system's time service off when it keeps the clock",
     RunSyncCommand},
    {"query", "[-v] [--port-ntp N] [--port-time N] [--port-http N] HOST...",
     "ask each host by SNTP, the Time protocol and HTTP (an nts://HOST[:PORT] entry by NTS\n"
     "      alone, an https://HOST[:PORT] entry by HTTPS alone), and print each answer and its "
     "difference to the local clock in ms; sets\n"
     "      nothing; -v adds what the NTS key exchange gave",
     [](const Arguments& args, const CliContext&) { return RunQueryCommand(args); }},
    {"serve", "[--port N] [--quiet]",
     "answer RFC 868 time requests on TCP and UDP (port 37) until SIGINT or SIGTERM",
     [](const Arguments& args, const CliContext&) { return RunServeCommand(args); }},
    {"update", "[--server HOST[:PORT]] [--download DIR]",
     "ask the update server for a newer release; with --download, fetch the installer and its\n"
     "      signature into DIR and verify them (nothing is run)",
     RunUpdateCommand},
    {"status", "",
     "how the clock can be set (simulated, capability, timedated or none), whether the\n"
     "      system's time service is active, and whether the kernel marks the clock synchronised",
     [](const Arguments& args, const CliContext&) { return RunStatusCommand(args); }},
};

// Each summary holds "\n      " at its own line breaks, so the continuation lines line up under
// the first summary line that the loop below indents by six spaces.
void PrintHelp() {
    std::cout << "Usage: kelvor-cli COMMAND [OPTIONS] [ARGUMENTS]\n\n"
                 "Keeps the computer's clock in step with time servers, without a window.\n\n"
                 "Commands:\n";
    for (const CliCommand& c : kCommands)
        std::cout << "  " << c.name << ' ' << c.usage << "\n      " << c.summary << "\n";
    std::cout << "\nOptions:\n"
                 "  --help       show this help and exit\n"
                 "  --version    show the version and exit\n\n"
                 "Exit status: 0 success, 1 failure, 2 bad usage.\n"
                 "Set KELVOR_SIMULATED_CLOCK to a file name to run on a simulated clock.\n"
                 "Set KELVOR_HOME to the folder that holds Kelvor.INI and TimeServers.Lst.\n";
}

} // namespace

// This returns kExitUsage so that a command can stop with `return UsageError(...)` in one step.
int UsageError(const std::string& message) {
    std::cerr << "kelvor-cli: " << message << "\nTry 'kelvor-cli --help' for more information.\n";
    return kExitUsage;
}

int main(int argc, char** argv) {
    // The application object comes first because sync and update run their work on its event loop
    // through QCoreApplication::exec.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("kelvor-cli");
    // All of the program's network traffic then goes direct, whatever proxy the environment names.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);

    if (argc < 2)
        return UsageError("no command given");
    const std::string first = argv[1];
    // Help is recognised here only as the first argument; after a command name, --help and -h are
    // handled by the loop over args below.
    if (first == "--help" || first == "-h" || first == "help") {
        PrintHelp();
        return kExitOk;
    }

    // The program folder is looked for only when a command asks, and then once.
    std::optional<std::string> folder;
    CliContext context;
    context.ExecutablePath = ExecutablePath();
    // The lambda holds references to main's locals folder and context, so it is valid only while
    // main runs; each command is called from within main, so every call falls inside that time.
    context.Folder = [&folder, &context] {
        if (!folder)
            folder = ProgramFolder(context.ExecutablePath).folder;
        return *folder;
    };

    if (first == "--version") {
        // The numbers of the version record this executable carries, as the about box reads
        // them: a copy whose record was changed reports the changed numbers.
        const FileVersionNumbers v =
            ReadVersionRecord(context.ExecutablePath).value_or(FileVersionNumbers{});
        std::cout << "kelvor-cli " << v.major << '.' << v.minor << '.' << v.release << " (build "
                  << v.build << ")\n";
        return kExitOk;
    }
    for (const CliCommand& c : kCommands) {
        if (first == c.name) {
            // args leaves out the program name and the command name, so a command sees only its
            // own options and operands.
            Arguments args(argv + 2, argv + argc);
            // A help flag anywhere wins over parsing: `update --download -h` prints the update
            // usage instead of taking "-h" as the folder.
            for (const std::string& a : args) {
                if (a == "--help" || a == "-h") {
                    std::cout << "Usage: kelvor-cli " << c.name << ' ' << c.usage << "\n  "
                              << c.summary << "\n";
                    return kExitOk;
                }
            }
            // An exception that escapes a command is printed with the program prefix and becomes
            // exit status 1 (failure) instead of ending the process.
            try {
                return c.run(args, context);
            } catch (const std::exception& e) {
                std::cerr << "kelvor-cli: " << e.what() << "\n";
                return kExitFailed;
            }
        }
    }
    return UsageError("unknown command '" + first + "'");
}
