#pragma once
// The update server on the network: one listening socket and a session per client, each of which
// reads a request of three lines, sends the reply and closes the connection.
//
// What a client may cost is bounded: at most maxClients sessions (a client beyond them gets
// "ERR" and is closed at once); a request line or a piece of the file that does not move within
// the idle time ends the session; a file goes out in pieces straight from its descriptor into the
// socket as the socket drains, so no client holds a buffer of the server's own. When the process
// runs out of descriptors, accepting waits (50 ms, doubling up to 1 s, or until a session ends)
// instead of trying again at once.

#include "ServerRequest.h"

#include "platform/Descriptor.h"

#include <QHostAddress>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <string>

struct ServerOptions {
    std::int32_t build = 0;
    int idleMs = 30000;
    int maxClients = 256;
};

class UpdateServer : public QObject {
public:
    UpdateServer(ServedFolder folder, ServerOptions options);
    ~UpdateServer() override;

    // Listens on the address and port (0: any free port); false with the reason in error.
    bool Listen(const QHostAddress& address, std::uint16_t port, std::string& error);
    std::uint16_t Port() const { return FPort; }
    int Sessions() const { return FSessions; }

    // The bytes of a file go out in pieces of this size as the socket takes them; a session that
    // takes less than one piece within the idle time ends.
    static constexpr std::int64_t kPiece = 64 * 1024;

private:
    void Accept();
    // Takes one accepted connection: a session, or "ERR" and the end when there are enough.
    void Take(Descriptor connection);
    void PauseAccepting(int error);
    void ResumeAccepting();
    void SessionEnded();

    const ServedFolder FFolder;
    const ServerOptions FOptions;
    Descriptor FListener;
    std::uint16_t FPort = 0;
    std::unique_ptr<QSocketNotifier> FAccepting;
    QTimer FBackOff;
    int FBackOffMs = 0;
    int FSessions = 0;
};
