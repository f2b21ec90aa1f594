// kelvor-update-server: the reference server of the update protocol. It serves the files of one
// folder: GETBUILD answers the build number given at start, GETDATE the day of the file's last
// write, GETFILE the file's size and bytes. Many clients are served at once; a client that sends
// or takes nothing for the idle time (30 s) is dropped.
#include "common/Text.h"
#include "platform/Clock.h"
#include "update/UpdateProtocol.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <charconv>
#include <cmath>
#include <iostream>
#include <memory>
#include <optional>
#include <sys/stat.h>

namespace {

struct ServerOptions {
    std::string root;
    std::int32_t build = 0;
    std::uint16_t port = kUpdatePort;
    std::string bind = "0.0.0.0";
    int idleMs = kUpdateReadTimeoutMs;
};

// A name that stands for one file of the root folder: not empty, not "." or "..", without a
// path separator or a NUL.
bool IsBareName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// The reply to one request, the file's bytes aside.
struct Reply {
    std::string text;            // the status line and, after "YES", the value line
    std::unique_ptr<QFile> file; // GETFILE: the file whose bytes follow
    std::string log;
};

Reply Answer(const ServerOptions& options, const std::string& header, const std::string& command,
             const std::string& name) {
    Reply reply;
    const auto status = [&reply](const char* code) {
        reply.text = std::string(code) + "\r\n";
        reply.log = code;
    };
    if (header != kUpdateTag) {
        status("HDR");
        return reply;
    }
    if (command != "GETBUILD" && command != "GETDATE" && command != "GETFILE") {
        status("UCM");
        return reply;
    }
    const std::string path = options.root + "/" + name;
    struct stat info {};
    if (!IsBareName(name) || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        status("FNF");
        return reply;
    }
    std::string value;
    if (command == "GETBUILD") {
        value = IntToText(options.build);
    } else if (command == "GETDATE") {
        // The whole days since 1899-12-30 of the local date of the last write.
        value = IntToText(static_cast<std::int64_t>(
            std::floor(UnixToLocal(static_cast<double>(info.st_mtim.tv_sec)))));
    } else {
        auto file = std::make_unique<QFile>(QString::fromStdString(path));
        if (!file->open(QIODevice::ReadOnly)) {
            status("ERR");
            return reply;
        }
        value = IntToText(file->size());
        reply.file = std::move(file);
    }
    reply.text = "YES\r\n" + value + "\r\n";
    reply.log = "YES " + value;
    return reply;
}

// One client: three request lines in, one reply out, then the connection is closed.
class Session : public QObject {
public:
    Session(QTcpSocket* socket, const ServerOptions& options) : FSocket(socket), FOptions(options) {
        FSocket->setParent(this);
        FIdle.setSingleShot(true);
        FIdle.setInterval(options.idleMs);
        connect(&FIdle, &QTimer::timeout, this, [this] { Drop("idle"); });
        connect(FSocket, &QIODevice::readyRead, this, &Session::Receive);
        connect(FSocket, &QIODevice::bytesWritten, this, &Session::Send);
        connect(FSocket, &QAbstractSocket::disconnected, this, &QObject::deleteLater);
        FPeer = FSocket->peerAddress().toString().toStdString();
        FIdle.start();
        Receive();
    }

private:
    static constexpr qint64 kChunk = 1 << 20;

    void Receive() {
        FIdle.start();
        const QByteArray bytes = FSocket->readAll();
        if (FAnswered)
            return; // the request is complete; anything more is ignored
        FBuffer.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        std::string line;
        while (FLines.size() < 3) {
            const LineCut cut = CutLine(FBuffer, line);
            if (cut == LineCut::TooLong)
                return Drop("line too long");
            if (cut == LineCut::Incomplete)
                return;
            FLines.push_back(line);
        }
        FReply = Answer(FOptions, FLines[0], FLines[1], FLines[2]);
        FAnswered = true;
        std::cout << FPeer << " " << PrintableText(FLines[1]) << " " << PrintableText(FLines[2])
                  << " " << FReply.log << std::endl;
        FSocket->write(FReply.text.data(), static_cast<qint64>(FReply.text.size()));
        Send();
    }

    // Keeps about two chunks of the file queued; closes once everything is on its way.
    void Send() {
        FIdle.start();
        if (!FAnswered || FClosing)
            return;
        while (FReply.file && FSocket->bytesToWrite() < kChunk) {
            const QByteArray chunk = FReply.file->read(kChunk);
            if (chunk.isEmpty()) {
                FReply.file.reset();
                break;
            }
            FSocket->write(chunk);
        }
        if (!FReply.file) {
            FClosing = true;
            FSocket->disconnectFromHost();
        }
    }

    void Drop(const char* why) {
        std::cout << FPeer << " dropped: " << why << std::endl;
        FSocket->abort();
        deleteLater();
    }

    QTcpSocket* FSocket;
    const ServerOptions& FOptions;
    std::string FPeer;
    QTimer FIdle;
    std::string FBuffer;
    std::vector<std::string> FLines;
    Reply FReply;
    bool FAnswered = false;
    bool FClosing = false;
};

int Usage(const std::string& message) {
    std::cerr << "kelvor-update-server: " << message
              << "\nUsage: kelvor-update-server --root DIR --build N [--port 4995] [--bind ADDR]"
                 " [--idle-timeout MS]\n";
    return 2;
}

template <class T> std::optional<T> Number(const std::string& text, T low, T high) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low ||
        value > high)
        return std::nullopt;
    return value;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);

    ServerOptions options;
    bool haveBuild = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            Usage("the reference server of the update protocol");
            return 0;
        }
        if (i + 1 >= argc)
            return Usage("'" + a + "' needs a value");
        const std::string value = argv[++i];
        if (a == "--root") {
            options.root = value;
        } else if (a == "--build") {
            const auto n = Number<std::int32_t>(value, 0, 2147483647);
            if (!n)
                return Usage("--build needs a whole number");
            options.build = *n;
            haveBuild = true;
        } else if (a == "--port") {
            const auto n = Number<std::uint16_t>(value, 0, 65535);
            if (!n)
                return Usage("--port needs a port from 0 (any free port) to 65535");
            options.port = *n;
        } else if (a == "--bind") {
            options.bind = value;
        } else if (a == "--idle-timeout") {
            const auto n = Number<int>(value, 1, 86400000);
            if (!n)
                return Usage("--idle-timeout needs milliseconds");
            options.idleMs = *n;
        } else {
            return Usage("unknown option '" + a + "'");
        }
    }
    struct stat info {};
    if (options.root.empty() || stat(options.root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return Usage("--root needs a folder");
    if (!haveBuild)
        return Usage("--build is missing");
    QHostAddress address;
    if (!address.setAddress(QString::fromStdString(options.bind)))
        return Usage("--bind needs a numeric address");

    QTcpServer server;
    if (!server.listen(address, options.port)) {
        std::cerr << "kelvor-update-server: " << server.errorString().toStdString() << "\n";
        return 1;
    }
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket* socket = server.nextPendingConnection())
            new Session(socket, options);
    });
    std::cout << "kelvor-update-server: serving " << options.root << " (build " << options.build
              << ") on " << options.bind << ":" << server.serverPort() << std::endl;
    return QCoreApplication::exec();
}
