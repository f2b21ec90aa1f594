// kelvor-cli update: the internet update check without a window. It prints the check's messages
// and, with a folder, downloads the installer and its signature there and verifies them; it
// never runs anything.
#include "cli/Commands.h"

#include "common/Error.h"
#include "common/Text.h"
#include "config/Settings.h"
#include "update/ProgramContext.h"
#include "update/UpdateCheck.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QTimer>

#include <iostream>

namespace {

// The command line as the check's owner: messages go to standard output, one line each, and
// the save dialog is answered with the folder given.
class CliUpdateOwner final : public UpdateOwner {
public:
    explicit CliUpdateOwner(std::string folder) : FFolder(std::move(folder)) {}

    void ClearMessages() override {}
    void AddMessage(const std::string& text) override { std::cout << text << std::endl; }
    void SetBarCaption(const std::string&) override {}
    void SetBarPosition(double) override {}
    void SetBarMax(double) override {}
    QCoro::Task<std::optional<std::string>> ChooseSavePath(std::string proposedPath) override {
        co_return WithTrailingBackslash(FFolder) + NamePart(proposedPath);
    }
    QCoro::Task<bool> Confirm(std::string) override { co_return false; }
    void ShowError(const std::string& message) override {
        std::cerr << "kelvor-cli: update: " << message << std::endl;
    }
    bool StartProgram(const std::string&) override { return false; }
    void Quit() override {}

private:
    std::string FFolder;
};

// 0 only when the server answered both requests as the protocol says (a file not found
// counts) and a download, if any, verified.
QCoro::Task<> RunCheck(UpdateCheck& check, int& exitCode) {
    const UpdateResult result = co_await check.CheckForUpdate();
    const bool downloadFailed = result.updateFound && check.OfferDownload && !result.verified;
    if (result.finished && !result.answered)
        std::cerr << "kelvor-cli: update: the update server did not answer as the protocol says"
                  << std::endl;
    exitCode = result.finished && result.answered && !downloadFailed ? kExitOk : kExitFailed;
    QCoreApplication::exit(exitCode);
}

} // namespace

int RunUpdateCommand(const Arguments& args, const CliContext& context) {
    std::optional<UpdateServerAddress> server;
    std::string folder;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--server" && hasValue) {
            const auto parsed = ParseUpdateServer(args[++i]);
            if (!parsed)
                return UsageError("update: --server needs HOST or HOST:PORT (port 1 to 65535)");
            server = *parsed;
        } else if (a == "--download" && hasValue) {
            folder = args[++i];
            if (folder.empty())
                return UsageError("update: --download needs a folder");
        } else {
            return UsageError("update: unexpected argument '" + a + "'");
        }
    }
    // The check's context: without --server, the environment names the server; the key comes
    // from the settings file of the program folder.
    ProgramContext program;
    program.ExecutablePath = context.ExecutablePath;
    try {
        program.UpdateServer = server ? *server : UpdateServerFromEnvironment();
    } catch (const KelvorError& e) {
        return UsageError(std::string("update: ") + e.what());
    }
    program.ProgramFolder = context.Folder();
    const Settings settings = LoadSettings(program.ProgramFolder);
    program.UpdateKey = settings.UpdateKey;
    program.MaxInstallerMB = settings.MaxInstallerMB;

    CliUpdateOwner owner(folder);
    UpdateCheck check(owner, program);
    check.OfferDownload = !folder.empty();

    int exitCode = kExitFailed;
    QTimer::singleShot(0, qApp, [&] { RunCheck(check, exitCode); });
    QCoreApplication::exec();
    return exitCode;
}
