// The client side of the update protocol.
#include "update/UpdateProtocol.h"

#include "common/Defaults.h"
#include "common/Error.h"
#include "common/SocketWait.h"
#include "common/Text.h"
#include "common/TextRules.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <random>
#include <sys/stat.h>

// ---- Lines and replies ---------------------------------------------------------------------

LineCut CutLine(std::string& buffer, std::string& line) {
    const std::size_t lf = buffer.find('\n');
    const std::size_t length = lf == std::string::npos ? buffer.size() : lf;
    if (length > kMaxUpdateLineBytes)
        return LineCut::TooLong;
    if (lf == std::string::npos)
        return LineCut::Incomplete;
    // One CR directly before the LF is dropped; any other stays.
    line.assign(buffer, 0, length > 0 && buffer[length - 1] == '\r' ? length - 1 : length);
    buffer.erase(0, lf + 1);
    return LineCut::Complete;
}

ReplyStatus ClassifyReply(std::string_view line) {
    if (line == "YES")
        return ReplyStatus::Yes;
    if (line == "HDR")
        return ReplyStatus::Hdr;
    if (line == "ERR")
        return ReplyStatus::Err;
    if (line == "FNF")
        return ReplyStatus::Fnf;
    if (line == "UCM")
        return ReplyStatus::Ucm;
    return ReplyStatus::Unknown;
}

std::string ReplyMessage(ReplyStatus status) {
    switch (status) {
    case ReplyStatus::Yes:
        return {};
    case ReplyStatus::Hdr:
        return "Header check failed";
    case ReplyStatus::Err:
        return "Error occured while checking update";
    case ReplyStatus::Fnf:
        return "File was not found on server";
    case ReplyStatus::Ucm:
        return "Unknown command reply from server";
    case ReplyStatus::Unknown:
        break;
    }
    return "Unknown response from server";
}

bool CheckReply(std::string_view line, const MessageSink& addMessage) {
    const ReplyStatus status = ClassifyReply(line);
    if (status == ReplyStatus::Yes)
        return true;
    addMessage(ReplyMessage(status));
    return false;
}

std::int32_t ReplyValue(std::string_view line) {
    return ParseWholeNumber(line).value_or(0);
}

std::int64_t SizeLineValue(std::string_view line) {
    const std::optional<std::int64_t> value = ParseWholeNumber64(line);
    if (!value)
        throw KelvorError("'" + PrintableText(line) + "' is not a valid integer value");
    return *value;
}

std::string PrintableText(std::string_view text) {
    static constexpr std::size_t kMaxShown = 80;
    std::string out(text.substr(0, kMaxShown));
    for (char& c : out) {
        if (c == '\t')
            c = ' ';
        else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    }
    if (text.size() > kMaxShown)
        out += "...";
    return out;
}

// ---- Where the server is -------------------------------------------------------------------

std::optional<UpdateServerAddress> ParseUpdateServer(std::string_view text) {
    UpdateServerAddress address;
    const std::size_t colon = text.rfind(':');
    std::string_view host = text;
    if (colon != std::string_view::npos) {
        host = text.substr(0, colon);
        const std::optional<std::uint16_t> port = ParsePort(text.substr(colon + 1));
        if (!port)
            return std::nullopt;
        address.port = *port;
    }
    // A host name or IPv4 address: no blanks, no control characters, no further colon.
    if (host.empty())
        return std::nullopt;
    for (const char c : host)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == ':' || c == '/')
            return std::nullopt;
    address.host = std::string(host);
    return address;
}

UpdateServerAddress UpdateServerFromEnvironment() {
    const char* text = std::getenv("KELVOR_UPDATE_SERVER");
    if (!text || !*text)
        return {std::string(kDefaultUpdateServer), kUpdatePort};
    const auto address = ParseUpdateServer(text);
    if (!address)
        throw KelvorError("KELVOR_UPDATE_SERVER names no update server: '" + PrintableText(text) +
                          "' (HOST or HOST:PORT, port 1 to 65535)");
    return *address;
}

// ---- The connection ------------------------------------------------------------------------

QCoro::Task<bool> UpdateConnection::Connect() {
    FSocket = std::make_unique<QTcpSocket>();
    FBuffer.clear();
    try {
        co_await ConnectWithin(*FSocket, FEndpoint.Host, FEndpoint.Port,
                               std::chrono::milliseconds(FEndpoint.ConnectTimeout),
                               QAbstractSocket::IPv4Protocol);
    } catch (const KelvorError&) {
        FSocket.reset();
        co_return false;
    }
    co_return true;
}

bool UpdateConnection::Connected() const {
    return FSocket && FSocket->state() == QAbstractSocket::ConnectedState;
}

void UpdateConnection::Disconnect() {
    if (FSocket)
        FSocket->disconnectFromHost();
    FSocket.reset();
}

void UpdateConnection::WriteLine(std::string_view line) {
    if (!Connected())
        throw KelvorError("Not connected");
    const std::string bytes = std::string(line) + "\r\n";
    if (FSocket->write(bytes.data(), static_cast<qint64>(bytes.size())) !=
        static_cast<qint64>(bytes.size()))
        throw KelvorError(FSocket->errorString().toStdString());
}

QCoro::Task<std::string> UpdateConnection::ReadLine() {
    if (!FSocket)
        throw KelvorError("Not connected");
    QTcpSocket& socket = *FSocket;
    const SteadyClock::time_point deadline =
        SteadyClock::now() + std::chrono::milliseconds(FEndpoint.ReadTimeout);
    std::string line;
    for (;;) {
        switch (CutLine(FBuffer, line)) {
        case LineCut::Complete:
            co_return line;
        case LineCut::TooLong:
            throw KelvorError("Line too long: more than " + IntToText(kMaxUpdateLineBytes) +
                              " bytes before its end");
        case LineCut::Incomplete:
            break;
        }
        // Taken in pieces, so the bytes that follow a line stay mostly in the socket.
        if (socket.bytesAvailable() > 0) {
            const QByteArray got = socket.read(65536);
            FBuffer.append(got.constData(), static_cast<std::size_t>(got.size()));
            continue;
        }
        if (socket.state() != QAbstractSocket::ConnectedState)
            throw KelvorError("Connection closed by the server");
        if (SteadyClock::now() >= deadline)
            co_return std::string();
        co_await SocketEvent(socket, deadline);
    }
}

QCoro::Task<> UpdateConnection::ReadBytes(std::int64_t count,
                                          std::function<void(const char*, std::size_t)> sink) {
    if (!FSocket)
        throw KelvorError("Not connected");
    QTcpSocket& socket = *FSocket;
    std::int64_t left = count;
    if (left > 0 && !FBuffer.empty()) {
        const auto take = static_cast<std::size_t>(
            std::min<std::int64_t>(left, static_cast<std::int64_t>(FBuffer.size())));
        sink(FBuffer.data(), take);
        FBuffer.erase(0, take);
        left -= static_cast<std::int64_t>(take);
    }
    const auto readTime = std::chrono::milliseconds(FEndpoint.ReadTimeout);
    SteadyClock::time_point deadline = SteadyClock::now() + readTime;
    std::string chunk(256 * 1024, '\0');
    // A fast server keeps bytes waiting all the time: the event loop still gets its turn every
    // few milliseconds, so the window's timers and paints go on during the transfer.
    constexpr auto kTurn = std::chrono::milliseconds(4);
    SteadyClock::time_point turnDue = SteadyClock::now() + kTurn;
    while (left > 0) {
        if (socket.bytesAvailable() > 0) {
            const qint64 n =
                socket.read(chunk.data(),
                            std::min<std::int64_t>(left, static_cast<std::int64_t>(chunk.size())));
            if (n < 0)
                throw KelvorError(socket.errorString().toStdString());
            sink(chunk.data(), static_cast<std::size_t>(n));
            left -= n;
            const SteadyClock::time_point now = SteadyClock::now();
            deadline = now + readTime;
            if (now >= turnDue && left > 0) {
                co_await ProcessPendingEvents();
                turnDue = SteadyClock::now() + kTurn;
            }
            continue;
        }
        if (socket.state() != QAbstractSocket::ConnectedState)
            throw KelvorError("Connection closed by the server");
        if (SteadyClock::now() >= deadline)
            throw KelvorError("Read timed out");
        co_await SocketEvent(socket, deadline);
        turnDue = SteadyClock::now() + kTurn;
    }
}

// ---- The exchanges -------------------------------------------------------------------------

std::string NamePart(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

// Connects and sends the three request lines; writes "Failed to connect" when there is no
// connection.
QCoro::Task<bool> SendRequest(UpdateConnection& connection, std::string_view command,
                              const std::string& argument, const MessageSink& addMessage) {
    const bool connected = co_await connection.Connect();
    if (!connected) {
        addMessage("Failed to connect");
        co_return false;
    }
    connection.WriteLine(kUpdateTag);
    connection.WriteLine(command);
    connection.WriteLine(argument);
    co_return true;
}

// The status line and, after "YES", the value line.
QCoro::Task<ValueReply> ValueExchange(UpdateEndpoint endpoint, std::string_view command,
                                      std::string_view sentMessage, std::string fileName,
                                      MessageSink addMessage) {
    UpdateConnection connection(std::move(endpoint));
    ValueReply reply;
    reply.connected = co_await SendRequest(connection, command, fileName, addMessage);
    if (!reply.connected)
        co_return reply;
    addMessage(std::string(sentMessage));
    const std::string status = co_await connection.ReadLine();
    if (CheckReply(status, addMessage)) {
        const std::string line = co_await connection.ReadLine();
        const std::optional<std::int32_t> value = ParseWholeNumber(line);
        reply.value = value.value_or(0);
        reply.answered = value.has_value();
    } else {
        reply.answered = ClassifyReply(status) == ReplyStatus::Fnf;
    }
    connection.Disconnect();
    co_return reply;
}

// A name in the folder for a new file that takes the bytes while they come: random, so that
// nobody can plant anything there beforehand (and were something there, it would not be opened).
std::string TransferFileName(const std::string& folder) {
    std::random_device seed;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name = folder + ".download-";
    for (int i = 0; i < 4; ++i) {
        const unsigned bits = seed();
        for (int shift = 0; shift < 32; shift += 4)
            name += kHex[(bits >> shift) & 15];
    }
    return name + ".part";
}

// The file at part takes the name target (replacing what stood there, never writing through
// it); a failure removes part and raises the platform's file-creation error.
void PutInPlace(const std::string& part, const std::string& target) {
    if (std::rename(part.c_str(), target.c_str()) == 0)
        return;
    const int error = errno;
    std::remove(part.c_str());
    throw KelvorError("Cannot create file \"" + target + "\". " + SystemErrorText(error));
}

bool IsSymbolicLink(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// The reply to a file request: the server's status line ("YES", or no file comes), its size
// line (no more than maxSize), then that many bytes into a new file in folder, which takes the
// name once the transfer has ended.
QCoro::Task<bool> ReceiveFile(UpdateConnection& connection, const std::string& folder,
                              const std::string& name, const MessageSink& addMessage,
                              TTransferProgressEvent onProgress, std::int64_t maxSize) {
    const std::string status = co_await connection.ReadLine();
    if (status != "YES") {
        addMessage("Failed to download " + name);
        co_return false;
    }
    const std::string sizeLine = co_await connection.ReadLine();
    if (sizeLine.empty() || sizeLine == "ERR") {
        addMessage("Failed to read " + name + " filesize");
        co_return false;
    }
    const std::int64_t size = SizeLineValue(sizeLine);
    if (size < 0) {
        // A negative size cannot be read: nothing is created or read.
        addMessage("Error downloading " + name);
        co_return false;
    }
    if (size > maxSize) {
        addMessage(name + " is too large: " + SizeText(size) + " announced, at most " +
                   SizeText(maxSize) + " allowed");
        co_return false;
    }
    addMessage("Downloading " + name + "..");
    const std::string part = TransferFileName(folder);
    bool whole = false;
    std::exception_ptr broken;
    {
        TQor_filestream file(part, fmCreate | fmExclusive | fmShareExclusive, 0, 0, size);
        file.OnProgress = std::move(onProgress);
        try {
            co_await connection.ReadBytes(size, [&file](const char* bytes, std::size_t n) {
                file.Write(bytes, static_cast<std::int64_t>(n));
            });
            whole = file.Size() == size;
        } catch (...) {
            broken = std::current_exception();
        }
    }
    // However the transfer ended, the bytes received now stand under the name.
    try {
        PutInPlace(part, folder + name);
    } catch (const KelvorError&) {
        if (!broken)
            throw;
    }
    if (broken)
        std::rethrow_exception(broken);
    addMessage(whole ? name + " completed (" + SizeText(size) + ")" : "Error downloading " + name);
    co_return whole;
}

} // namespace

QCoro::Task<ValueReply> BuildExchange(UpdateEndpoint endpoint, std::string fileName,
                                      MessageSink addMessage) {
    ValueReply reply = co_await ValueExchange(std::move(endpoint), "GETBUILD",
                                              "Build info request sent", fileName, addMessage);
    if (reply.value >= 1)
        addMessage("Last build available is " + IntToText(reply.value));
    co_return reply;
}

QCoro::Task<ValueReply> DateExchange(UpdateEndpoint endpoint, std::string fileName,
                                     MessageSink addMessage) {
    ValueReply reply = co_await ValueExchange(std::move(endpoint), "GETDATE",
                                              "File date request sent", fileName, addMessage);
    if (reply.value >= 1)
        addMessage("Last update released " + DateTimeText(static_cast<TDateTime>(reply.value)));
    co_return reply;
}

QCoro::Task<bool> DownloadFile(UpdateEndpoint endpoint, std::string filePath, std::string folder,
                               MessageSink addMessage, TTransferProgressEvent onProgress,
                               std::int64_t maxSize) {
    if (filePath.empty() || folder.empty()) {
        addMessage("Insufficient request data");
        co_return false;
    }
    folder = WithTrailingBackslash(folder);
    const std::string name = NamePart(filePath);
    if (IsSymbolicLink(folder + name)) {
        addMessage(folder + name + " is a symbolic link: it is not replaced");
        co_return false;
    }

    UpdateConnection connection(std::move(endpoint));
    const bool connected = co_await SendRequest(connection, "GETFILE", name, addMessage);
    if (!connected)
        co_return false;
    const bool result =
        co_await ReceiveFile(connection, folder, name, addMessage, onProgress, maxSize);
    connection.Disconnect();
    co_return result;
}
