// The HTTP date time source.
#include "sync/HttpDateSource.h"

#include "common/Error.h"
#include "common/SocketWait.h"
#include "common/Text.h"
#include "sync/ZoneArithmetic.h"

#include <QTcpSocket>

#include <array>
#include <chrono>
#include <iterator>
#include <string_view>

namespace {

// --- The Date: header ---

// A whole number: optional leading blanks, an optional sign, decimal digits and nothing else,
// within 32 bits.
std::optional<std::int64_t> WholeNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
        if (value > 2147483648LL)
            return std::nullopt;
    }
    value = negative ? -value : value;
    if (value > 2147483647LL)
        return std::nullopt;
    return value;
}

// The number held in a 16-bit unsigned field: taken modulo 65536.
int Modulo16(std::int64_t value) {
    return static_cast<int>(static_cast<std::uint16_t>(value));
}

// Takes the field before the first blank off the text, blank included; nothing without a blank.
std::optional<std::string_view> TakeField(std::string_view& text) {
    const std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos)
        return std::nullopt;
    const std::string_view field = text.substr(0, blank);
    text.remove_prefix(blank + 1);
    return field;
}

// The text as a time of day: hours, minutes and seconds separated by colons, nothing before or
// after. The header's format is fixed, so the user's time format plays no part. The fields
// when they form a time.
std::optional<std::array<int, 3>> TimeOfDay(std::string_view text) {
    std::array<int, 3> fields{};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        std::string_view field = text;
        if (i + 1 < fields.size()) {
            const std::size_t end = text.find(':');
            if (end == std::string_view::npos)
                return std::nullopt;
            field = text.substr(0, end);
            text.remove_prefix(end + 1);
        }
        const auto value = DigitsValue(field, 2); // one or two digits
        if (!value)
            return std::nullopt;
        fields[i] = *value;
    }
    TDateTime unused = 0;
    if (!TryEncodeTime(fields[0], fields[1], fields[2], 0, unused))
        return std::nullopt;
    return fields;
}

int IndexIn(const std::string& upper, const std::vector<std::string_view>& names) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (upper == names[i])
            return static_cast<int>(i);
    return -1;
}

const std::vector<std::string_view> kWeekdays = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
const std::vector<std::string_view> kMonths = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                               "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

enum class LineOutcome { NoDate, Malformed, NoSuchDate, Parsed };

LineOutcome ParseDateLine(const std::string& line, TDateTime& value) {
    static constexpr std::string_view kName = "Date: ";
    const std::size_t name = line.find(kName);
    if (name == std::string::npos)
        return LineOutcome::NoDate;
    const std::size_t start = name + kName.size();
    // " GMT" is looked for in the whole line; one that lies before the date leaves no text.
    const std::size_t gmt = line.find(" GMT");
    std::string_view text(line);
    if (gmt == std::string::npos)
        text = text.substr(start);
    else
        text = gmt >= start ? text.substr(start, gmt - start) : std::string_view();

    const auto weekday = TakeField(text);
    // The weekday less its last character (the comma of "Sun,").
    if (!weekday || weekday->empty() ||
        IndexIn(UpperText(std::string(weekday->substr(0, weekday->size() - 1))), kWeekdays) < 0)
        return LineOutcome::Malformed;
    const auto dayField = TakeField(text);
    const auto day = dayField ? WholeNumber(*dayField) : std::nullopt;
    if (!day)
        return LineOutcome::Malformed;
    const auto monthField = TakeField(text);
    const int month = monthField ? IndexIn(UpperText(std::string(*monthField)), kMonths) + 1 : 0;
    if (month == 0)
        return LineOutcome::Malformed;
    const auto yearField = TakeField(text);
    const auto year = yearField ? WholeNumber(*yearField) : std::nullopt;
    if (!year)
        return LineOutcome::Malformed;
    const auto time = TimeOfDay(text);
    if (!time)
        return LineOutcome::Malformed;

    if (!IsValidDate(Modulo16(*year), month, Modulo16(*day)))
        return LineOutcome::NoSuchDate;
    value = EncodeDateTime(
        {Modulo16(*year), month, Modulo16(*day), (*time)[0], (*time)[1], (*time)[2], 0, 0});
    return LineOutcome::Parsed;
}

// --- The HEAD request ---

constexpr std::string_view kUserAgent = "Mozilla/3.0 (compatible; Indy Library)";

// A host text that can stand in a Host header: no blanks, no control characters.
bool IsHostText(const std::string& host) {
    if (host.empty())
        return false;
    for (const char c : host) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F)
            return false;
    }
    return true;
}

} // namespace

std::optional<TDateTime> ParseHttpDate(const std::vector<std::string>& lines) {
    std::optional<TDateTime> found;
    for (const std::string& line : lines) {
        TDateTime value = 0;
        const LineOutcome outcome = ParseDateLine(line, value);
        if (outcome == LineOutcome::Malformed)
            break;
        if (outcome == LineOutcome::Parsed)
            found = value;
    }
    return found;
}

std::size_t HttpHeaderBlockEnd(const std::string& bytes, std::size_t& from) {
    for (;;) {
        const std::size_t newline = bytes.find('\n', from);
        if (newline == std::string::npos)
            return std::string::npos;
        const std::size_t length = newline - from;
        if (length == 0 || (length == 1 && bytes[from] == '\r'))
            return from;
        from = newline + 1;
    }
}

std::optional<HttpReplyHead> ParseHttpReplyHead(const std::string& block) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    do {
        std::size_t end = block.find('\n', start);
        if (end == std::string::npos)
            end = block.size();
        std::string line = block.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    } while (start < block.size());

    // RFC 9112 section 4: "HTTP/", major "." minor, a blank, three digits, then a blank and
    // the reason, or nothing.
    const std::string& status = lines.front();
    static constexpr std::string_view kPattern = "HTTP/d.d ddd";
    if (status.size() < kPattern.size() ||
        (status.size() > kPattern.size() && status[kPattern.size()] != ' '))
        return std::nullopt;
    for (std::size_t i = 0; i < kPattern.size(); ++i) {
        const bool ok =
            kPattern[i] == 'd' ? (status[i] >= '0' && status[i] <= '9') : status[i] == kPattern[i];
        if (!ok)
            return std::nullopt;
    }
    HttpReplyHead head;
    head.status = std::stoi(status.substr(9, 3));
    head.lines.assign(std::make_move_iterator(lines.begin() + 1),
                      std::make_move_iterator(lines.end()));
    return head;
}

std::string HttpHeadRequest(const std::string& host, std::uint16_t port) {
    // An IPv6 literal stands in brackets; a port other than 80 follows the host.
    std::string authority = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (port != 80)
        authority += ":" + std::to_string(port);
    std::string request = "HEAD / HTTP/1.1\r\n";
    request += "Host: " + authority + "\r\n";
    request += "Accept: text/html, */*\r\n";
    request += "User-Agent: " + std::string(kUserAgent) + "\r\n";
    request += "Connection: close\r\n";
    request += "\r\n";
    return request;
}

QCoro::Task<std::vector<std::string>> HttpHeadClient::Head(std::string host) const {
    // The settings are read now: nothing of the client is touched once we wait.
    const std::uint16_t port = Port;
    const auto connectTime = std::chrono::milliseconds(ConnectTimeout);
    const auto readTime = std::chrono::milliseconds(ReadTimeout);
    // The host goes into the request: a text that would change it is no host.
    if (!IsHostText(host))
        throw KelvorError("Invalid host name: " + host);

    // The socket is closed when it goes out of scope, whatever happens.
    QTcpSocket socket;
    co_await ConnectWithin(socket, host, port, connectTime);

    const std::string request = HttpHeadRequest(host, port);
    if (socket.write(request.data(), static_cast<qint64>(request.size())) !=
        static_cast<qint64>(request.size()))
        throw KelvorError(socket.errorString().toStdString());

    std::string bytes;
    std::size_t scanned = 0;
    std::size_t end = std::string::npos;
    const SteadyClock::time_point readDeadline = SteadyClock::now() + readTime;
    for (;;) {
        const QByteArray got = socket.read(static_cast<qint64>(kMaxHeaderBytes - bytes.size()));
        bytes.append(got.constData(), static_cast<std::size_t>(got.size()));
        end = HttpHeaderBlockEnd(bytes, scanned);
        if (end != std::string::npos)
            break;
        if (bytes.size() >= kMaxHeaderBytes)
            throw KelvorError("Reply header too long");
        if (socket.bytesAvailable() > 0)
            continue;
        if (socket.state() != QAbstractSocket::ConnectedState)
            throw KelvorError("Connection closed before the reply header ended");
        if (SteadyClock::now() >= readDeadline)
            throw KelvorError("Read timed out");
        co_await SocketEvent(socket, readDeadline);
    }
    socket.disconnectFromHost();

    const auto head = ParseHttpReplyHead(bytes.substr(0, end));
    if (!head)
        throw KelvorError("No HTTP status line");
    if (head->status < 200 || head->status > 399)
        throw KelvorError("HTTP status " + std::to_string(head->status));
    co_return head->lines;
}

QCoro::Task<TimeAnswer> HttpDateSource::Ask(const std::string& host) {
    const Zone& zone = FZone;
    const std::vector<std::string> lines = co_await FClient.Head(host);
    const auto date = ParseHttpDate(lines);
    if (!date)
        co_return TimeAnswer{};
    co_return TimeAnswer{true, *date == 0 ? 0.0 : UtcToLocal(zone, *date)};
}
