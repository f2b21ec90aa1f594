#pragma once
// Helpers of the internet update tests: the reference update server as a peer, a scripted
// server that sends exactly the bytes a case needs, an owner that records what a check shows,
// and minisign key pairs made by the real minisign tool.

#include "support/Peers.h"
#include "support/TestSupport.h"
#include "update/UpdateCheck.h"

#include <QTcpServer>

#include <optional>
#include <string>
#include <vector>

// kelvor-update-server serving a folder on address:port.
class UpdateServerPeer : public PeerProcess {
public:
    explicit UpdateServerPeer(std::string bindAddress = "127.0.0.1", int port = kUpdatePort)
        : PeerProcess(std::move(bindAddress), port) {}

    // Starts the server on root with the build number and waits until it accepts connections;
    // launcher is a program and its arguments that run the server (prlimit ...).
    bool Start(const std::string& root, int build, const std::vector<std::string>& extra = {},
               const std::vector<std::string>& launcher = {});
};

// A TCP server on loopback that answers each connection with the next scripted answer: it
// reads the three request lines (unless told not to), sends the bytes, then closes the
// connection or keeps it open without a word.
class ScriptedUpdateServer {
public:
    struct Answer {
        std::string bytes;
        bool close = true;
        bool readRequest = true;
    };

    explicit ScriptedUpdateServer(std::vector<Answer> answers);
    ~ScriptedUpdateServer();

    std::uint16_t Port() const { return FServer.serverPort(); }
    // The lines each connection sent, in the order of the connections.
    const std::vector<std::vector<std::string>>& Requests() const { return FRequests; }

private:
    QTcpServer FServer;
    std::vector<Answer> FAnswers;
    std::vector<std::vector<std::string>> FRequests;
};

// The endpoint of a server on loopback, with short waits so that silent servers cost little.
UpdateEndpoint LoopbackEndpoint(std::uint16_t port, int readTimeoutMs = 2000);

// Records what a check shows: "msg|text", "caption|text", "pos|n", "max|n", "save|proposed",
// "confirm|question", "error|text", "start|path", "quit".
class RecordingUpdateOwner : public UpdateOwner {
public:
    void ClearMessages() override { Events.push_back("clear"); }
    void AddMessage(const std::string& text) override { Events.push_back("msg|" + text); }
    void SetBarCaption(const std::string& caption) override;
    void SetBarPosition(double position) override;
    void SetBarMax(double max) override;
    QCoro::Task<std::optional<std::string>> ChooseSavePath(std::string proposedPath) override;
    QCoro::Task<bool> Confirm(std::string question) override;
    void ShowError(const std::string& message) override { Events.push_back("error|" + message); }
    bool StartProgram(const std::string& path) override;
    void Quit() override { Events.push_back("quit"); }

    // The events that start with the prefix ("msg|", "caption|", ...), prefix removed.
    std::vector<std::string> Only(const std::string& prefix) const;
    std::string LastCaption() const;

    std::vector<std::string> Events;
    // The save dialog's answer: a path, or nothing for Cancel.
    std::optional<std::string> SavePath;
    bool Answer = false;
    // Whether StartProgram really starts the file.
    bool ReallyStart = true;
};

// A minisign key pair in a folder of its own.
class SigningKey {
public:
    // Generates the pair with the minisign tool; Ok() tells whether it worked.
    explicit SigningKey(const std::string& minisign);
    bool Ok() const { return !FPublicKeyLine.empty(); }
    const std::string& PublicKeyLine() const { return FPublicKeyLine; }
    std::string PublicKeyFile() const { return FDir.File("key.pub"); }

    // Signs file into file + ".minisig"; legacy signs the file itself instead of its digest.
    bool Sign(const std::string& file, bool legacy = false,
              const std::string& trustedComment = "release") const;

private:
    std::string FMinisign;
    TempDir FDir;
    std::string FPublicKeyLine;
};

// Sets the file's last-write time to the local date and time given.
void SetLastWrite(const std::string& path, int year, int month, int day, int hour = 12,
                  int minute = 0, int second = 0);
