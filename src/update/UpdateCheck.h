#pragma once
// The internet update check: asks the update server for the installer's build number and
// release day, and when the server has a newer release, downloads the installer and its
// signature, verifies the installer against the update key and offers to run it.
//
// The check reports through an owner (the update window, or the command line): the message
// list, the progress bar, the save dialog, the Yes/No question, the error box, starting the
// installer and quitting. Only one check runs at a time.

#include "common/Defaults.h"
#include "platform/Clock.h"
#include "update/ProgramContext.h"
#include "update/UpdateProtocol.h"

#include <QCoroTask>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

class UpdateOwner {
public:
    virtual ~UpdateOwner() = default;

    virtual void ClearMessages() = 0;
    // One message of the check (the window puts the time in front: MessageLine).
    virtual void AddMessage(const std::string& text) = 0;
    virtual void SetBarCaption(const std::string& caption) = 0;
    virtual void SetBarPosition(double position) = 0;
    virtual void SetBarMax(double max) = 0;
    // The save dialog, preset to the path; nothing when the user cancels it.
    virtual QCoro::Task<std::optional<std::string>> ChooseSavePath(std::string proposedPath) = 0;
    // A confirmation with the buttons Yes and No; true for Yes.
    virtual QCoro::Task<bool> Confirm(std::string question) = 0;
    // The error box for an error that ended the check.
    virtual void ShowError(const std::string& message) = 0;
    // Starts the verified installer (StartDownloadedProgram); false when it did not start.
    virtual bool StartProgram(const std::string& path);
    // Asks the application to quit; called once the check has returned.
    virtual void Quit();
};

// Makes the file executable for those who may read it and starts it as a program of its own,
// without a shell, in its folder. False when it could not be started.
bool StartDownloadedProgram(const std::string& path);

// The progress of a download on the owner's bar: Max the expected size, the caption
// "<done> of <total>" in SizeText, Position the bytes so far.
void DownloadProgress(UpdateOwner& owner, std::int64_t done, std::int64_t total);

// A line of the message list: the time in the user's long time format, "> " and the text.
std::string MessageLine(const Clock& clock, const std::string& text);

// The largest installer the check downloads, from the setting "maxinstallermb" (MiB): a whole
// number of 1 or more, else 1024 MiB.
std::int64_t MaxInstallerBytes(std::string_view setting);

// How a check ended.
struct UpdateResult {
    bool finished = false;    // it got to "Updating finished"
    bool answered = false;    // the server answered the build and the date request properly
    bool updateFound = false; // the server offers a newer build or a later release
    bool downloaded = false;  // the installer arrived whole
    bool verified = false;    // and its signature verified
    bool started = false;     // and it was started
};

class UpdateCheck {
public:
    // Takes the server, the executable, the folder, the key and the size limit from the
    // program's context, and the own build from the executable's version record (0 without
    // one).
    UpdateCheck(UpdateOwner& owner, const ProgramContext& context);
    // A check that is still running goes on without the owner and ends at its next step.
    ~UpdateCheck();
    UpdateCheck(const UpdateCheck&) = delete;
    UpdateCheck& operator=(const UpdateCheck&) = delete;

    // The server and the waits (5000 ms and 30000 ms).
    UpdateEndpoint Server;
    // The running executable: its build, and its file date against the server's release day.
    std::string ExecutablePath;
    int OwnBuild = 0;
    // Where the save dialog proposes to put the installer.
    std::string ProgramFolder;
    // The minisign public key line installers must be signed with.
    std::string UpdateKey;
    // False: a found update is reported but not downloaded (the command line without a folder).
    bool OfferDownload = true;
    // The largest installer that is downloaded (its signature: kMaxSignatureFileBytes).
    std::int64_t MaxInstallerSize = 0;
    // Why the server named for the check cannot be asked; when it is not empty, a check shows
    // it in the error box and asks nobody.
    std::string ServerProblem;

    bool Busy() const;

    // The whole check (see the file comment). Does nothing while a check runs. Errors that end
    // the check go to the owner's error box; nothing is raised.
    QCoro::Task<UpdateResult> CheckForUpdate();

    // What a running check shares with this object.
    struct Run;

private:
    std::shared_ptr<Run> FRun;
};
