// The NTS client.
#include "timeproto/NtsClient.h"

#include "common/Error.h"
#include "timeproto/NtsExtensionFields.h"
#include "timeproto/NtsKeRecords.h"
#include "timeproto/NtsKeyExchange.h"
#include "timeproto/SchemeEntry.h"
#include "timeproto/TIdSNTP.h"

#include <openssl/rand.h>

#include <algorithm>
#include <string_view>

namespace {

constexpr std::string_view kScheme = "nts://";
// Seconds from 1900-01-01 to 1970-01-01.
constexpr double kNtpToUnix = 2208988800.0;

// The SNTP client's socket and timestamp conversions, for one authenticated request.
class NtsNtpSocket final : public TIdSNTP {
public:
    using TIdSNTP::OnClockInUse;
    using TIdSNTP::RandomTransmit;
    using TIdSNTP::ServerTimeAtArrival;
    using TIdSNTP::TIdSNTP;
    using TIdUDPClient::Receive;
    using TIdUDPClient::SendTo;
    using TIdUDPClient::StartQuery;
};

// Fills N bytes from OpenSSL's generator; a failure throws rather than returning the zero-filled
// array.
template <std::size_t N> std::array<std::uint8_t, N> RandomBytes() {
    std::array<std::uint8_t, N> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(N)) != 1)
        throw KelvorError("no random bytes");
    return bytes;
}

} // namespace

bool IsNtsEntry(const std::string& entry) {
    return HasScheme(entry, kScheme);
}

std::optional<NtsTarget> ParseNtsEntry(const std::string& entry) {
    const auto target = ParseSchemeEntry(entry, kScheme, NtsTarget::kDefaultPort);
    if (!target)
        return std::nullopt;
    return NtsTarget{target->host, target->port};
}

// Per-entry keys and cookies; cookies are used front first and appended at the back.
struct TNtsClient::Session {
    NtsHostState state;
    AesSivCmac256::Key c2s{};
    AesSivCmac256::Key s2c{};
    std::deque<Bytes> cookies;

    // Zeroes both keys and drops the cookies; the counters and outcome in state are kept.
    void Forget() {
        c2s.fill(0);
        s2c.fill(0);
        cookies.clear();
        state.keysHeld = false;
    }
};

TNtsClient::TNtsClient(const Clock& clock, const Zone& zone) : FClock(clock), FZone(zone) {}

// Each coroutine holds its own copy of FAlive and checks it after resuming, so none touches
// FSessions once the client is gone.
TNtsClient::~TNtsClient() {
    *FAlive = false;
}

// The host is lowercased so letter case does not split sessions: ("Time.Host", 4460) gives
// "time.host:4460".
std::string TNtsClient::SessionKey(const NtsTarget& target) {
    std::string key = target.host;
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return key + ":" + std::to_string(target.port);
}

std::optional<NtsHostState> TNtsClient::State(const std::string& entry) const {
    const auto target = ParseNtsEntry(entry);
    if (!target)
        return std::nullopt;
    const auto it = FSessions.find(SessionKey(*target));
    if (it == FSessions.end())
        return std::nullopt;
    NtsHostState state = it->second.state;
    // cookiesHeld is computed from the queue at each call.
    state.cookiesHeld = it->second.cookies.size();
    return state;
}

QCoro::Task<> TNtsClient::KeyExchange(const NtsTarget& target, Session& session) {
    const std::shared_ptr<bool> alive = FAlive;
    // Old keys and cookies go first, so a failed exchange leaves none and the next query tries
    // again.
    session.Forget();
    ++session.state.keyExchanges;
    session.state.keyExchangeInLastQuery = true;
    // Certificates are checked against the clock in use, as every other reading of the time.
    NtsNtpSocket stamps(FClock, FZone);
    // NTP seconds since 1900 minus 2208988800 give Unix seconds: an NTP value of 2208989800 gives
    // 1000.
    const NtpStamp now = stamps.LocalToNtpStamp(FClock.Now());
    const auto verifyTime =
        static_cast<std::int64_t>(NtpSecondsSince1900(now.seconds) - kNtpToUnix);

    NtsKeyExchangeResult result;
    try {
        result = co_await RunNtsKeyExchange(
            target.host, target.port, std::chrono::milliseconds(KeyExchangeTimeout), verifyTime);
    } catch (const std::exception& e) {
        // After destruction, session refers to a destroyed map entry, so it is written only while
        // alive; the error propagates either way.
        if (*alive) {
            session.state.keyExchangeFailed = true;
            session.state.keyExchangeOutcome = e.what();
        }
        throw;
    }
    if (!*alive)
        co_return;
    session.c2s = result.c2s;
    session.s2c = result.s2c;
    // Every cookie the exchange returned is kept, without a cap.
    for (Bytes& cookie : result.response.cookies)
        session.cookies.push_back(std::move(cookie));
    session.state.keysHeld = true;
    session.state.keyExchangeFailed = false;
    // RFC 8915 section 4.1.7 and 4.1.8: without a name, the key-exchange server; without a
    // port, 123.
    session.state.ntpServer = result.response.server.value_or(result.address);
    session.state.ntpPort = result.response.port.value_or(kNtpPort);
    session.state.keyExchangeOutcome = "NTPv4 server " + session.state.ntpServer + " port " +
                                       std::to_string(session.state.ntpPort) + ", " +
                                       std::to_string(session.cookies.size()) + " cookies received";
}

QCoro::Task<TNtsClient::Outcome> TNtsClient::AskServer(Session& session, TDateTime& value) {
    const std::shared_ptr<bool> alive = FAlive;
    NtsNtpSocket udp(FClock, FZone);
    udp.Host = session.state.ntpServer;
    udp.Port = session.state.ntpPort;
    udp.ReceiveTimeout = ReceiveTimeout;
    udp.SetActive(true);
    // The server name is resolved here, and each address found gets a request of its own.
    const QList<QHostAddress> addresses = co_await udp.StartQuery();
    // Each address in turn until one answers, each with a cookie of its own.
    for (const QHostAddress& address : addresses) {
        // Running out of cookies ends the query without an answer, even with addresses left.
        if (!*alive || session.cookies.empty())
            co_return Outcome::NoAnswer;
        // Each cookie goes out once, whatever comes back; placeholders ask for the store to be
        // full again after the reply.
        const Bytes cookie = std::move(session.cookies.front());
        // Popped before sending, so a lost reply never leads to the same cookie being sent again.
        session.cookies.pop_front();
        const auto uniqueId = RandomBytes<NtsField::kUniqueIdSize>();
        const auto nonce = RandomBytes<NtsField::kNonceSize>();
        NtsField::RequestParts parts;
        parts.uniqueId = uniqueId;
        parts.cookie = cookie;
        // Placeholders ask for enough new cookies to refill the store: with kMaxCookies at 8 and 3
        // left after taking this one, 4 placeholders plus the spent cookie ask for 5, back to 8.
        parts.placeholders = NtsKe::kMaxCookies - 1 - session.cookies.size();
        parts.nonce = nonce;
        const AesSivCmac256 c2s(session.c2s);
        const AesSivCmac256 s2c(session.s2c);

        // The transmit stamp is random; CheckReply requires it back as the reply's originate
        // timestamp.
        const NtpStamp sent = NtsNtpSocket::RandomTransmit();
        const Bytes request = NtsField::Request(sent, parts, c2s);
        // t1 is the send moment on the clock in use, later combined with the arrival time.
        const double t1 = udp.OnClockInUse(
            udp.SendTo(address, QByteArray(reinterpret_cast<const char*>(request.data()),
                                           static_cast<qsizetype>(request.size()))));
        // Recorded whether or not an answer comes.
        session.state.addressAsked = udp.AddressAsked();
        const auto reply = co_await udp.Receive(static_cast<qint64>(NtsField::kMaxPacketSize));
        // A timeout moves on to the next address, the cookie already spent.
        if (!*alive || !reply)
            continue;

        const NtsField::Reply checked = NtsField::CheckReply(
            ByteView(reinterpret_cast<const std::uint8_t*>(reply->data.constData()),
                     static_cast<std::size_t>(reply->data.size())),
            sent, uniqueId, s2c);
        // A NAK ends the attempt at once; QueryTime decides whether a new key exchange follows.
        if (checked.kind == NtsField::Reply::Nak)
            co_return Outcome::Nak;
        // A rejected reply is ignored, and the next address is tried.
        if (checked.kind != NtsField::Reply::Usable)
            continue;
        // New cookies are added only while the store holds fewer than kMaxCookies; the rest are
        // dropped.
        for (const Bytes& fresh : checked.cookies) {
            if (session.cookies.size() < NtsKe::kMaxCookies)
                session.cookies.push_back(fresh);
        }
        SntpExchange exchange;
        value = udp.ServerTimeAtArrival(t1, checked.header, reply->arrivedRealTime, &exchange);
        // Delay is in seconds: 0.025 becomes 25 ms.
        session.state.roundTripMs = exchange.Delay() * 1000;
        co_return Outcome::Answer;
    }
    co_return Outcome::NoAnswer;
}

QCoro::Task<TDateTime> TNtsClient::QueryTime(std::string entry) {
    const std::shared_ptr<bool> alive = FAlive;
    const auto target = ParseNtsEntry(entry);
    if (!target)
        throw KelvorError("Not an NTS entry: " + entry);
    // Entries are never removed, so the session outlives every suspension of this query.
    Session& session = FSessions[SessionKey(*target)];
    // The per-query fields are reset so State reflects only this query.
    session.state.keyExchangeInLastQuery = false;
    session.state.addressAsked.clear();
    session.state.roundTripMs.reset();

    // A NAK for cookies of an earlier exchange earns one new exchange at once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool fresh = false;
        // A key exchange runs when there are no keys or no cookies left.
        if (!session.state.keysHeld || session.cookies.empty()) {
            co_await KeyExchange(*target, session);
            if (!*alive)
                co_return 0.0;
            fresh = true;
        }
        TDateTime value = 0;
        const Outcome outcome = co_await AskServer(session, value);
        if (!*alive)
            co_return 0.0;
        if (outcome == Outcome::Answer)
            co_return value;
        // No answer returns 0, with the cookies spent but the keys kept for the next query.
        if (outcome != Outcome::Nak)
            co_return 0.0;
        // RFC 8915 section 5.7: the server no longer takes our cookies.
        session.Forget();
        // A NAK straight after a fresh exchange is not retried.
        if (fresh)
            co_return 0.0;
    }
    co_return 0.0;
}
