#pragma once
// The HTTP date time source, the last one the walk asks: a HEAD request for the root of the
// host's web server, and the time read from the Date: header of the reply (whole seconds,
// UTC). A date that parses ends the walk.

#include "common/DateTime.h"
#include "platform/Zone.h"
#include "sync/TimeSource.h"

#include <QCoroTask>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The date of the last header line that parses, in UTC; nothing when none does.
//
// A line counts when it holds "Date: " (case-sensitive, anywhere, so "Last-Date: " too). Its
// date text runs from there to " GMT", or to the end without one, and must read
// "Www, DD Mon YYYY hh:mm:ss": the weekday less its last character one of SUN ... SAT, the
// month one of JAN ... DEC (both in any case), day and year whole numbers taken modulo 65536,
// the time "hh:mm:ss" with colons whatever the user's locale (the header's format is fixed).
// A malformed field stops the scan (what an earlier line gave stands); a date that does not
// exist (31 Feb) only skips its line.
std::optional<TDateTime> ParseHttpDate(const std::vector<std::string>& lines);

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

// The HTTP client the date source uses: one HTTP/1.1 HEAD request for "/" with
// "Connection: close", no proxy, no credentials, no redirects; the header block is read up to
// its empty line and the connection closed.
class HttpHeadClient {
public:
    static constexpr int kDefaultTimeoutMs = 3000;
    static constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

    std::uint16_t Port = 80;
    // Milliseconds (more than 0) for the name lookup and the connection, and for the whole
    // header block: a server that never answers or trickles bytes costs at most both.
    int ConnectTimeout = kDefaultTimeoutMs;
    int ReadTimeout = kDefaultTimeoutMs;

    // The header lines of the reply to HEAD / on host:Port. Raises when the host text is not a
    // host name, there is no connection, the header block does not end in time or within
    // 64 KiB, or the status is not 2xx or 3xx.
    QCoro::Task<std::vector<std::string>> Head(std::string host) const;
};

// The request bytes for the root of host:port.
std::string HttpHeadRequest(const std::string& host, std::uint16_t port);

class HttpDateSource final : public TimeSource {
public:
    HttpDateSource(const HttpHeadClient& client, const Zone& zone) : FClient(client), FZone(zone) {}

    std::string Tag() const override { return "htp"; }
    bool FoundEndsWalk() const override { return true; }

    // Found with the date in local time; a found date of 0 stays 0 (the walk ends unanswered).
    QCoro::Task<TimeAnswer> Ask(const std::string& host) override;

private:
    const HttpHeadClient& FClient;
    const Zone& FZone;
};
