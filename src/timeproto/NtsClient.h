#pragma once
// The NTS client: authenticated time from list entries "nts://host[:port]" (RFC 8915).
//
// A query runs a key exchange with host:port (default 4460) when it holds no cookie for the
// entry, then sends one NTPv4 request with the NTS extension fields to the NTPv4 server the
// exchange named, and takes the server's transmit time only from a reply that carries our
// Unique Identifier and authenticates under the server-to-client key. Each cookie is used
// once; the reply's new cookies refill the store up to eight. An NTS NAK drops the keys and
// cookies and runs one new key exchange at once. Keys and cookies live in memory only, per
// entry. The value returned is the server's transmit time as the SNTP client converts it.

#include "common/DateTime.h"
#include "platform/Clock.h"
#include "platform/Zone.h"
#include "timeproto/NtsAead.h"

#include <QCoroTask>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

// The parts of an entry "nts://host[:port]".
struct NtsTarget {
    static constexpr std::uint16_t kDefaultPort = 4460;
    std::string host;
    std::uint16_t port = kDefaultPort;
};

// Whether the entry names the NTS scheme ("nts://", in any case).
bool IsNtsEntry(const std::string& entry);
// The host and key-exchange port of an NTS entry; nothing when it is not one or is malformed
// (an empty host, blanks or a slash in it, a port that is not 1 to 65535).
std::optional<NtsTarget> ParseNtsEntry(const std::string& entry);

// What the client knows about one entry.
struct NtsHostState {
    int keyExchanges = 0; // attempted since the program started
    bool keyExchangeInLastQuery = false;
    bool keyExchangeFailed = false; // the latest one
    std::string keyExchangeOutcome; // what it gave, or why it failed
    bool keysHeld = false;
    std::size_t cookiesHeld = 0;
    std::string ntpServer; // the NTPv4 server and port the exchange named
    std::uint16_t ntpPort = 0;
    // The last query's NTPv4 request: the address and port asked last ("[::1]:123"; empty when
    // none was), and the round trip of its answer in milliseconds (nothing without one).
    std::string addressAsked;
    std::optional<double> roundTripMs;
};

class TNtsClient {
public:
    static constexpr std::uint16_t kNtpPort = 123;

    TNtsClient(const Clock& clock, const Zone& zone);
    ~TNtsClient();
    TNtsClient(const TNtsClient&) = delete;
    TNtsClient& operator=(const TNtsClient&) = delete;

    // Milliseconds to connect to each address of the key-exchange server and then for the
    // exchange on the connection, and for the NTPv4 reply from each address asked.
    int KeyExchangeTimeout = 3000;
    int ReceiveTimeout = 1000;

    // The authenticated server time in local time, or 0 without one. Raises when the entry is
    // not an NTS entry, the key exchange fails, or a name, socket or zone fails.
    QCoro::Task<TDateTime> QueryTime(std::string entry);

    // Nothing for an entry never asked.
    std::optional<NtsHostState> State(const std::string& entry) const;

private:
    struct Session;
    enum class Outcome { Answer, Nak, NoAnswer };

    QCoro::Task<> KeyExchange(const NtsTarget& target, Session& session);
    QCoro::Task<Outcome> AskServer(Session& session, TDateTime& value);
    static std::string SessionKey(const NtsTarget& target);

    const Clock& FClock;
    const Zone& FZone;
    std::map<std::string, Session> FSessions;
    // Cleared when the client is destroyed, so a suspended query never touches it again.
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};
