// The Time protocol client over UDP against a fake server that sends exactly the bytes of each
// case.
#include "timeproto/TIdTimeUDP.h"

#include "common/Error.h"
#include "support/Await.h"
#include "support/FakeUdpServer.h"
#include "support/Fakes.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace {

// 2024-01-01 01:00:00 local with a zone bias of -60 minutes.
constexpr TDateTime k2024Local = 45292.0 + 1.0 / 24;
// One second as a TDateTime day fraction, 1/86400; it scales whole seconds into days and is the
// tolerance of the live IPv6 query.
constexpr double kSecond = 1.0 / 86400;

// Appends each value as a char, so byte values above 0x7F can be written in a brace list; an empty
// list gives an empty array.
QByteArray Bytes(std::initializer_list<unsigned char> bytes) {
    QByteArray b;
    for (const unsigned char c : bytes)
        b.append(static_cast<char>(c));
    return b;
}

class TimeUdpTest : public testing::Test {
protected:
    // Members are built in declaration order, not the order of this list: tz comes first, so the
    // zone override is in force before zone and client exist, and server already has its port when
    // the body reads it. The 250 ms ReceiveTimeout keeps unanswered queries short.
    TimeUdpTest() : tz("XXX-1"), client(zone) {
        client.Host = "127.0.0.1";
        client.Port = server.Port();
        client.ReceiveTimeout = 250;
    }

    // Queries once; every request is answered with the given datagrams.
    TDateTime Query(std::vector<QByteArray> answers) {
        // The lambda keeps its own copy of the answers, so it stays valid after Query returns; an
        // empty vector leaves the server silent.
        server.SetResponder([answers](const auto&) { return answers; });
        // The client is active only for this one query, so each pass of a loop starts from an
        // inactive client.
        client.SetActive(true);
        const TDateTime value = Await(client.QueryTime());
        client.SetActive(false);
        return value;
    }

    ScopedTZ tz; // zone bias -60 minutes, no daylight rules
    SimulatedClock clock;
    SystemZone zone{clock};
    FakeUdpServer server;
    TIdTimeUDP client;
};

TEST_F(TimeUdpTest, TheRequestIsAnEmptyDatagram) {
    Query({});
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].data.size(), 0);
}

TEST_F(TimeUdpTest, AnswersBecomeLocalTime) {
    // Expected values are in days. The -60-minute bias adds 1/24, and only the whole-day part of
    // BaseDate counts, so 2.75 acts as 2.0. A count with its top bit clear is read in the next
    // era: in "Era 1", 16 s plus 4294967296 s past day 2, plus the hour of bias, reaches day 49712
    // at 7:28:32, 17 s after the last second of era 0.
    const struct {
        const char* name;
        QByteArray answer;
        TDateTime baseDate;
        TDateTime expected;
    } cases[] = {
        {"Start of 2024", Bytes({0xE9, 0x3C, 0x7F, 0x00}), 2.0, k2024Local},
        {"Only whole days of the base date count", Bytes({0xE9, 0x3C, 0x7F, 0x00}), 2.75,
         k2024Local},
        {"All zero is no time", Bytes({0, 0, 0, 0}), 2.0, 0},
        {"Empty answer is no time", QByteArray(), 2.0, 0},
        // Two bytes fill the buffer from its start: 0x12340000, whose top bit is clear, so it
        // counts from 2036-02-07 06:28:16 UTC.
        {"Two bytes", Bytes({0x12, 0x34}), 2.0,
         2.0 + (0x12340000 + 4294967296.0) / 86400 + 1.0 / 24},
        {"Era 1: 16 s after the wrap", Bytes({0, 0, 0, 16}), 2.0,
         49712.0 + (7 * 3600 + 28 * 60 + 32) / 86400.0},
        {"Last second of era 0", Bytes({0xFF, 0xFF, 0xFF, 0xFF}), 2.0,
         49712.0 + (7 * 3600 + 28 * 60 + 15) / 86400.0},
        // A count from another base (1970) is read as it stands.
        {"Seconds since 1970", Bytes({0x65, 0x92, 0x00, 0x80}), 25569.0, k2024Local},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // BaseDate stays on the shared client between cases, so each case sets its own.
        client.BaseDate = c.baseDate;
        EXPECT_NEAR(Query({c.answer}), c.expected, 1e-9);
    }
}

// Eight bytes are more than the four-byte answer, and QueryTime raises rather than reading part of
// it.
TEST_F(TimeUdpTest, AnAnswerLongerThanFourBytesRaises) {
    server.SetResponder([](const auto&) { return std::vector{QByteArray(8, '\x01')}; });
    client.SetActive(true);
    EXPECT_THROW(Await(client.QueryTime()), KelvorError);
}

// The fake replies from a port other than the one asked; the client drops that datagram and ends
// with 0, as if nothing had come.
TEST_F(TimeUdpTest, AnAnswerFromAnotherPortIsNotTheAnswer) {
    server.AnswerFromOtherPort = true;
    EXPECT_EQ(Query({Bytes({0xE9, 0x3C, 0x7F, 0x00})}), 0);
}

TEST_F(TimeUdpTest, SilenceGivesZeroAfterTheReceiveTimeOut) {
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(Query({}), 0);
    // 200 ms leaves 50 ms below the fixture's 250 ms ReceiveTimeout; 2000 ms bounds the wait from
    // above.
    EXPECT_GE(timer.elapsed(), 200);
    EXPECT_LT(timer.elapsed(), 2000);
    // The half round trip is half the wait.
    EXPECT_GE(client.HalfRoundTrip, 100u);
    EXPECT_LE(client.HalfRoundTrip, 1000u);
}

// A second server on the IPv6 loopback; the bare and the bracketed host both reach it, so it sees
// two requests.
TEST_F(TimeUdpTest, AnIpv6AddressWithOrWithoutBracketsIsAsked) {
    FakeUdpServer v6(QHostAddress::LocalHostIPv6);
    v6.SetResponder([](const auto&) { return std::vector{Bytes({0xE9, 0x3C, 0x7F, 0x00})}; });
    client.Port = v6.Port();
    for (const char* host : {"::1", "[::1]"}) {
        SCOPED_TRACE(host);
        client.Host = host;
        client.SetActive(true);
        EXPECT_NEAR(Await(client.QueryTime()), k2024Local, kSecond);
        client.SetActive(false);
        EXPECT_EQ(client.AddressAsked(), "[::1]:" + std::to_string(v6.Port()));
        EXPECT_TRUE(client.RoundTripMs().has_value());
    }
    EXPECT_EQ(v6.Requests().size(), 2u);
}

// The zone is passed at construction, so this needs its own client; the server sends a valid
// answer, so the KelvorError must come from reading the zone.
TEST_F(TimeUdpTest, AnUnreadableZoneRaises) {
    UnreadableZone unreadable;
    TIdTimeUDP other(unreadable);
    other.Host = "127.0.0.1";
    other.Port = server.Port();
    other.ReceiveTimeout = 250;
    server.SetResponder([](const auto&) { return std::vector{Bytes({0xE9, 0x3C, 0x7F, 0x00})}; });
    other.SetActive(true);
    EXPECT_THROW(Await(other.QueryTime()), KelvorError);
}

// The half round trip is added in whole seconds, rounded down: 999 ms adds nothing, 1999 ms adds 1
// s and 2500 ms adds 2 s.
TEST(TimeAnswer, TheHalfRoundTripCountsInWholeSecondsOnly) {
    const struct {
        std::uint32_t halfMs;
        double addedSeconds;
    } cases[] = {{0, 0}, {125, 0}, {999, 0}, {1000, 1}, {1999, 1}, {2500, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.halfMs);
        // The fourth argument is the bias as a day fraction; -1/24 matches the fixture's zone, so
        // with no delay the result equals k2024Local.
        EXPECT_NEAR(TimeAnswerToLocal(0xE93C7F00, 2.0, c.halfMs, -1.0 / 24),
                    k2024Local + c.addedSeconds * kSecond, 1e-9);
    }
}

// Bytes are read most significant first; a short answer fills the high bytes and leaves the low
// ones zero, so three bytes give 0x12345600 and none give 0.
TEST(TimeAnswer, ShortAnswersFillFromTheStart) {
    const std::uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(TimeAnswerSeconds(bytes, 0), 0u);
    EXPECT_EQ(TimeAnswerSeconds(bytes, 1), 0x12000000u);
    EXPECT_EQ(TimeAnswerSeconds(bytes, 3), 0x12345600u);
    EXPECT_EQ(TimeAnswerSeconds(bytes, 4), 0x12345678u);
}

} // namespace
