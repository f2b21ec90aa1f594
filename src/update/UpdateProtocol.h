#pragma once
// The client side of the update protocol: a request of three lines over TCP, one connection per
// exchange, and the server's status line, value line and (for a file) the file's bytes.
//
// Lines are bytes up to the first LF, with one CR directly before it dropped; a line holds at
// most 16384 bytes before its LF. Every line the client sends ends with CR LF. A line that does
// not arrive within the read time-out reads as an empty line; a connection that closes before
// a line or the announced bytes are complete, a stall in the middle of the bytes and a line that
// is too long are errors (KelvorError) that end the whole update check.

#include "update/Qor_filestream.h"

#include <QCoroTask>

#include <QTcpSocket>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

inline constexpr std::string_view kUpdateTag = "KelvorUpdate";
inline constexpr std::string_view kInstallerName = "KelvorInstall.exe";
inline constexpr std::uint16_t kUpdatePort = 4995;
inline constexpr int kUpdateConnectTimeoutMs = 5000;
inline constexpr int kUpdateReadTimeoutMs = 30000;
inline constexpr std::size_t kMaxUpdateLineBytes = 16384;

// ---- Lines and replies (no network) --------------------------------------------------------

enum class LineCut { Complete, Incomplete, TooLong };

// Takes the first line off the front of buffer into line when it is complete. TooLong when more
// than 16384 bytes stand before the first LF (or before the end, when there is no LF yet).
LineCut CutLine(std::string& buffer, std::string& line);

// The server's status line: exactly "YES", "HDR", "ERR", "FNF" or "UCM" (case-sensitive);
// anything else, an empty line included, is Unknown.
enum class ReplyStatus { Yes, Hdr, Err, Fnf, Ucm, Unknown };
ReplyStatus ClassifyReply(std::string_view line);
// The message a status other than Yes writes ("Header check failed", ...); empty for Yes.
std::string ReplyMessage(ReplyStatus status);

using MessageSink = std::function<void(const std::string&)>;

// True for "YES"; for any other line, writes its message and gives false.
bool CheckReply(std::string_view line, const MessageSink& addMessage);

// A value line as a 32-bit signed integer: an optional sign and decimal digits; 0 for anything
// else (an empty line included).
std::int32_t ReplyValue(std::string_view line);

// A size line that is neither empty nor "ERR" as a 64-bit integer; raises KelvorError naming
// the line ("'12x' is not a valid integer value") when it is not one.
std::int64_t SizeLineValue(std::string_view line);

// Text from the server for a message: a tab becomes a blank, other control characters '?',
// and a text longer than 80 bytes is cut.
std::string PrintableText(std::string_view text);

// ---- Where the server is -------------------------------------------------------------------

struct UpdateServerAddress {
    std::string host;
    std::uint16_t port = kUpdatePort;
};

// "host" or "host:port" (port 1 to 65535); nothing for anything else.
std::optional<UpdateServerAddress> ParseUpdateServer(std::string_view text);
// KELVOR_UPDATE_SERVER when it is set and not empty, else the built-in host on port 4995.
// Raises KelvorError naming the variable when it holds no server.
UpdateServerAddress UpdateServerFromEnvironment();

// The server and the waits of every exchange of one check.
struct UpdateEndpoint {
    std::string Host;
    std::uint16_t Port = kUpdatePort;
    int ConnectTimeout = kUpdateConnectTimeoutMs;
    int ReadTimeout = kUpdateReadTimeoutMs;
};

// ---- The connection ------------------------------------------------------------------------

// One TCP connection over IPv4 to the update server, closed when the object goes.
class UpdateConnection {
public:
    explicit UpdateConnection(UpdateEndpoint endpoint) : FEndpoint(std::move(endpoint)) {}

    // False when there is no connection within the connect time-out (name not found, refused,
    // timed out).
    QCoro::Task<bool> Connect();
    bool Connected() const;
    void Disconnect();

    void WriteLine(std::string_view line);
    // The next line; empty when none is complete within the read time-out.
    QCoro::Task<std::string> ReadLine();
    // Passes exactly count bytes to sink as they arrive; raises when the connection closes first
    // or no byte comes within the read time-out.
    QCoro::Task<> ReadBytes(std::int64_t count, std::function<void(const char*, std::size_t)> sink);

private:
    UpdateEndpoint FEndpoint;
    std::unique_ptr<QTcpSocket> FSocket;
    // Bytes received and not yet taken.
    std::string FBuffer;
};

// ---- The exchanges -------------------------------------------------------------------------

// A build or date exchange: whether the connection was made, the value (0: none), and whether
// the server answered as the protocol says: "YES" and a whole number, or "FNF".
struct ValueReply {
    bool connected = false;
    std::int32_t value = 0;
    bool answered = false;
};

// "GETBUILD" for the file: writes "Build info request sent" and, for a value of 1 or more,
// "Last build available is " and the value.
QCoro::Task<ValueReply> BuildExchange(UpdateEndpoint endpoint, std::string fileName,
                                      MessageSink addMessage);
// "GETDATE" for the file: writes "File date request sent" and, for a day of 1 or more,
// "Last update released " and the day in the user's short date format.
QCoro::Task<ValueReply> DateExchange(UpdateEndpoint endpoint, std::string fileName,
                                     MessageSink addMessage);

// "GETFILE" for the name part of filePath; the bytes go to that name in folder through a
// TQor_filestream whose OnProgress is onProgress. True when the whole file arrived.
//
// The bytes are written to a new file of its own in the folder, which replaces the name once
// the transfer has ended, so nothing is ever written through a file or link that stood there.
// A name that is a symbolic link is refused before anything is asked, and an announced size
// above maxSize before anything is written. Raises (after keeping the bytes received under the
// name) for the errors that end a check.
QCoro::Task<bool> DownloadFile(UpdateEndpoint endpoint, std::string filePath, std::string folder,
                               MessageSink addMessage, TTransferProgressEvent onProgress,
                               std::int64_t maxSize);

// The name part of a path (after its last "/").
std::string NamePart(const std::string& path);
