#pragma once
// What the HTTP and HTTPS HEAD clients share: the request bytes, the reading of a reply's head
// from a stream of bytes (with whether the server keeps the connection for another request),
// and one timed exchange on a connection, sent at a chosen moment on a precise timer.

#include "common/Error.h"
#include "common/SocketWait.h"

#include <QCoroTask>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

inline constexpr std::size_t kMaxHttpHeaderBytes = 64 * 1024;

// The head of an HTTP reply: its status code and its header lines as received.
struct HttpReplyHead {
    int status = 0;
    std::vector<std::string> lines;
};

// The end of a reply's header block in the bytes received so far: the offset of the empty line
// (LF or CR LF) that ends it, searched from the line that starts at `from`, which is advanced
// past the complete lines, so a caller that appends bytes scans each line once; npos while the
// empty line has not come.
std::size_t HttpHeaderBlockEnd(const std::string& bytes, std::size_t& from);

// Splits a reply's header block (without the empty line that ends it) into the status line's
// code and the header lines, one per received line, a trailing CR removed. Nothing when the
// block does not open with a status line ("HTTP/1.1 200 OK").
std::optional<HttpReplyHead> ParseHttpReplyHead(const std::string& block);

// The request bytes for the root of host:port: the target "/" for the host itself, or
// "http://host:port/" (absolute form) for a proxy. The port is left out of the authority when
// it is the scheme's own (defaultPort). The server is asked to close the connection after the
// reply ("Connection: close").
std::string HttpHeadRequest(const std::string& host, std::uint16_t port, bool toProxy = false,
                            std::uint16_t defaultPort = 80);
// The same request without "Connection: close": the server may keep the connection open.
std::string HttpHeadRequestKeepingOpen(const std::string& host, std::uint16_t port,
                                       bool toProxy = false, std::uint16_t defaultPort = 80);

// Gives more bytes of a reply: appends at most `room` bytes to `bytes`; false once the stream
// has ended.
using HttpByteSource = std::function<QCoro::Task<bool>(std::string& bytes, std::size_t room)>;

struct HttpReplyRead {
    HttpReplyHead head;
    std::string rest; // what came after the head
    // The server keeps the connection for another request, as far as the reply tells: an
    // HTTP/1.1 reply without "Connection: close", and nothing after its head. (Whether the
    // connection is still open is the caller's to see.)
    bool keepsOpen = false;
};

// The stream ended before a byte of the reply came.
struct HttpClosedUnanswered : KelvorError {
    HttpClosedUnanswered() : KelvorError("Connection closed before the reply header ended") {}
};

// The bytes the socket receives until the deadline, which raises "Read timed out".
HttpByteSource SocketBytes(QTcpSocket& socket, SteadyClock::time_point deadline);

// Reads a reply's head from the bytes `more` gives, up to the empty line that ends it. Raises
// when the stream ends first (HttpClosedUnanswered before any byte), the head grows to
// kMaxHttpHeaderBytes, or it does not open with a status line.
QCoro::Task<HttpReplyRead> ReadHttpReplyHead(HttpByteSource more);

// A reply's header lines, and when its request was sent (once connected) and its head had come.
struct TimedHttpHead {
    std::vector<std::string> lines;
    SteadyClock::time_point sent;
    SteadyClock::time_point received;
};

struct HttpExchange {
    TimedHttpHead head;
    // The server keeps the connection for another request (ReadHttpReplyHead), and the socket
    // is still connected.
    bool keepsOpen = false;
};

// One request on a connection: waits until sendAt (WaitForMoment), takes the moment of sending,
// sends the request by `send` and reads the reply's head from the bytes `receive` gives for a
// deadline readTime after the sending. Raises when the head does not come in time or within
// kMaxHttpHeaderBytes, or the status is not 2xx or 3xx.
QCoro::Task<HttpExchange>
ExchangeHttpHead(const QTcpSocket& socket, SteadyClock::time_point sendAt,
                 std::chrono::milliseconds readTime, std::function<QCoro::Task<>()> send,
                 std::function<HttpByteSource(SteadyClock::time_point deadline)> receive);

// Suspends until the moment, on a precise timer; at once when it has passed.
QCoro::Task<> WaitForMoment(SteadyClock::time_point at);
