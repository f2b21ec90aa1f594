// The SNTP client against a fake server that sends exactly the bytes of each case.
#include "timeproto/TIdSNTP.h"

#include "common/Error.h"
#include "platform/Clock.h"
#include "support/FakeUdpServer.h"
#include "support/Fakes.h"

#include "support/Await.h"
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

namespace {

// 2024-01-01 00:00:00 UTC in NTP seconds, and half a second.
constexpr std::uint32_t kSeconds2024 = 0xE93C7F00;
constexpr std::uint32_t kHalf = 0x80000000;

void Put32(QByteArray& b, int at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// A server's reply to a request: LI 0, VN 4, mode 4, stratum 2, originate = the request's
// transmit field, received and sent at 2024-01-01 00:00:00.5 UTC; edit() changes it for the
// case.
QByteArray Reply(const QByteArray& request, const std::function<void(QByteArray&)>& edit = {}) {
    QByteArray b(48, '\0');
    b[0] = static_cast<char>(0x24);
    b[1] = 2;
    std::memcpy(b.data() + 24, request.constData() + 40, 8);
    Put32(b, 32, kSeconds2024);
    Put32(b, 36, kHalf);
    Put32(b, 40, kSeconds2024);
    Put32(b, 44, kHalf);
    if (edit)
        edit(b);
    return b;
}

class SntpTest : public testing::Test {
protected:
    SntpTest() : tz("XXX-1"), client(clock, zone) {
        client.Host = "127.0.0.1";
        client.Port = server.Port();
        client.ReceiveTimeout = 250;
    }

    // Queries once; the responder builds the answers from the request.
    TDateTime Query(FakeUdpServer::Responder responder) {
        server.SetResponder(std::move(responder));
        client.SetActive(true);
        const TDateTime value = Await(client.QueryTime());
        client.SetActive(false);
        return value;
    }

    ScopedTZ tz; // zone bias -60 minutes, no daylight rules
    SimulatedClock clock;
    SystemZone zone{clock};
    FakeUdpServer server;
    TIdSNTP client;
};

TEST_F(SntpTest, SendsAClientRequestWithARandomTransmitField) {
    Query({});
    Query({});
    ASSERT_EQ(server.Requests().size(), 2u);
    const NtpStamp now = client.LocalToNtpStamp(clock.Now());
    for (const auto& request : server.Requests()) {
        const QByteArray& r = request.data;
        ASSERT_EQ(r.size(), 48);
        EXPECT_EQ(static_cast<unsigned char>(r[0]), 0x1B);
        EXPECT_EQ(r.mid(1, 39), QByteArray(39, '\0'));
        // The transmit field tells nothing about our clock.
        std::uint32_t sent = 0;
        for (int i = 0; i < 4; ++i)
            sent = (sent << 8) | static_cast<unsigned char>(r[40 + i]);
        EXPECT_GT(std::abs(static_cast<double>(sent) - now.seconds), 3600);
    }
    EXPECT_NE(server.Requests()[0].data.mid(40), server.Requests()[1].data.mid(40));
}

TEST_F(SntpTest, ReturnsTheLocalArrivalTimePlusTheOffset) {
    // The server says it received the request at 00:00:00.5 UTC and answered at 00:00:01.5.
    // The offset ((T2 - T1) + (T3 - T4)) / 2 added to the local arrival time T4 gives the
    // server's time when its answer arrived: (T2 + T3) / 2 plus half the round trip
    // (T4 - T1), a few milliseconds on loopback; 01:00:01.0 local. The bare transmit time
    // would be 01:00:01.5.
    const TDateTime value = Query([](const auto& req) {
        return std::vector{Reply(req.data, [](QByteArray& b) { Put32(b, 40, kSeconds2024 + 1); })};
    });
    const TDateTime expected = 45292.0 + 1.0 / 24 + 1.0 / 86400;
    EXPECT_GE(value, expected - 1e-9);
    EXPECT_LT(value, expected + 0.1 / 86400);
}

struct ReplyCase {
    const char* name;
    std::function<void(QByteArray&)> edit;
    bool usable;
};

const ReplyCase kReplies[] = {
    {"LeapIndicator3", [](QByteArray& b) { b[0] = static_cast<char>(0xE4); }, false},
    {"LeapIndicator1", [](QByteArray& b) { b[0] = static_cast<char>(0x64); }, true},
    {"Stratum0", [](QByteArray& b) { b[1] = 0; }, false},
    {"Stratum1", [](QByteArray& b) { b[1] = 1; }, true},
    {"Stratum15", [](QByteArray& b) { b[1] = 15; }, true},
    {"Stratum16", [](QByteArray& b) { b[1] = 16; }, false},
    {"ZeroTransmit",
     [](QByteArray& b) {
         Put32(b, 40, 0);
         Put32(b, 44, 0);
     },
     false},
    {"ZeroTransmitSecondsOnly", [](QByteArray& b) { Put32(b, 40, 0); }, true},
    {"Short47", [](QByteArray& b) { b.chop(1); }, false},
    {"ModeClient", [](QByteArray& b) { b[0] = static_cast<char>(0x23); }, false},
    {"ModeBroadcast", [](QByteArray& b) { b[0] = static_cast<char>(0x25); }, false},
    {"WrongOriginate", [](QByteArray& b) { b[31] = static_cast<char>(b[31] ^ 1); }, false},
    {"Version2", [](QByteArray& b) { b[0] = static_cast<char>(0x14); }, false},
    {"Version3", [](QByteArray& b) { b[0] = static_cast<char>(0x1C); }, true},
    {"Version5", [](QByteArray& b) { b[0] = static_cast<char>(0x2C); }, false},
    // Root distance = root delay / 2 + root dispersion, in units of 2^-16 s: 4.9 s is allowed.
    {"RootDispersionJustBelow4.9s", [](QByteArray& b) { Put32(b, 8, 0x0004E666); }, true},
    {"RootDispersionJustAbove4.9s", [](QByteArray& b) { Put32(b, 8, 0x0004E667); }, false},
    {"RootDelayJustBelow9.8s", [](QByteArray& b) { Put32(b, 4, 0x0009CCCC); }, true},
    {"RootDelay9.8sAndDispersion",
     [](QByteArray& b) {
         Put32(b, 4, 0x0009CCCC);
         Put32(b, 8, 0x00000002);
     },
     false},
};

TEST_F(SntpTest, ChecksEveryReply) {
    for (const ReplyCase& c : kReplies) {
        SCOPED_TRACE(c.name);
        const TDateTime value =
            Query([&](const auto& req) { return std::vector{Reply(req.data, c.edit)}; });
        if (c.usable)
            EXPECT_NE(value, 0);
        else
            EXPECT_EQ(value, 0);
    }
}

TEST_F(SntpTest, AKissOfDeathIsNoAnswerAndTellsItsCode) {
    // Stratum 0 and the code in the reference identifier, LI 3 as servers send it.
    for (const char* code : {"DENY", "RSTR", "RATE"}) {
        SCOPED_TRACE(code);
        const TDateTime value = Query([code](const auto& req) {
            return std::vector{Reply(req.data, [code](QByteArray& b) {
                b[0] = static_cast<char>(0xE4);
                b[1] = 0;
                std::memcpy(b.data() + 12, code, 4);
            })};
        });
        EXPECT_EQ(value, 0);
        EXPECT_EQ(client.KissCode(), code);
    }
    // The next answer is a time again, and no kiss.
    EXPECT_NE(Query([](const auto& req) { return std::vector{Reply(req.data)}; }), 0);
    EXPECT_EQ(client.KissCode(), "");
}

TEST_F(SntpTest, AKissNotMeantForUsIsIgnored) {
    const TDateTime value = Query([](const auto& req) {
        return std::vector{Reply(req.data, [](QByteArray& b) {
            b[1] = 0;
            std::memcpy(b.data() + 12, "DENY", 4);
            b[31] = static_cast<char>(b[31] ^ 1);
        })};
    });
    EXPECT_EQ(value, 0);
    EXPECT_EQ(client.KissCode(), "");
}

TEST_F(SntpTest, SecondsWithTheTopBitClearLieInEraOne) {
    // 16 seconds into era 1: 2036-02-07 06:28:32 UTC, 07:28:32 local, plus half the round
    // trip.
    const TDateTime value = Query([](const auto& req) {
        return std::vector{Reply(req.data, [](QByteArray& b) {
            Put32(b, 32, 16);
            Put32(b, 36, 0);
            Put32(b, 40, 16);
            Put32(b, 44, 0);
        })};
    });
    const TDateTime expected = 49712.0 + (7 * 3600 + 28 * 60 + 32) / 86400.0;
    EXPECT_GE(value, expected - 1e-9);
    EXPECT_LT(value, expected + 0.1 / 86400);
}

TEST_F(SntpTest, AnAnswerLongerThanAPacketRaises) {
    server.SetResponder(
        [](const auto& req) { return std::vector{Reply(req.data) + QByteArray(20, 'x')}; });
    client.SetActive(true);
    EXPECT_THROW(Await(client.QueryTime()), KelvorError);
}

TEST_F(SntpTest, AnAnswerFromAnotherPortIsNotTheAnswer) {
    server.AnswerFromOtherPort = true;
    EXPECT_EQ(Query([](const auto& req) { return std::vector{Reply(req.data)}; }), 0);
}

TEST_F(SntpTest, SilenceGivesZeroAfterTheReceiveTimeOut) {
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(Query({}), 0);
    // The wait ends with the time-out (Qt's coarse timers may end it a little early), not
    // at once and not much later.
    EXPECT_GE(timer.elapsed(), 200);
    EXPECT_LT(timer.elapsed(), 2000);
}

TEST_F(SntpTest, EveryActivationHasItsOwnSocket) {
    Query([](const auto& req) { return std::vector{Reply(req.data)}; });
    Query([](const auto& req) { return std::vector{Reply(req.data)}; });
    ASSERT_EQ(server.Requests().size(), 2u);
    EXPECT_NE(server.Requests()[0].senderPort, server.Requests()[1].senderPort);
}

TEST_F(SntpTest, AnUnknownHostRaises) {
    client.Host = "no-such-host.invalid";
    client.SetActive(true);
    EXPECT_THROW(Await(client.QueryTime()), KelvorError);
}

TEST(SntpServerDetails, TellStratumReferenceIdAndRootDistance) {
    struct Case {
        const char* name;
        std::uint8_t stratum;
        const char* referenceId; // four bytes
        bool overIPv6;
        const char* details;
    };
    // Root delay 1/16 s and root dispersion 1/32 s: 31.25 + 31.25 = 62.5 ms.
    const Case cases[] = {
        {"a clock's letters", 1, "GPS\0", false,
         "stratum 1, reference id GPS, root distance 62.5 ms"},
        {"four letters", 1, "PPS1", true, "stratum 1, reference id PPS1, root distance 62.5 ms"},
        {"a letter that cannot be shown", 1, "G\x01S\0", false,
         "stratum 1, reference id G?S, root distance 62.5 ms"},
        {"the server's server over IPv4", 3, "\xC0\x00\x02\x01", false,
         "stratum 3, reference id 192.0.2.1, root distance 62.5 ms"},
        {"a hash of it over IPv6", 3, "\xC0\x00\x02\x01", true,
         "stratum 3, reference id c0000201, root distance 62.5 ms"},
    };
    const NtpStamp sent{1, 2};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SntpPacket request = MakeSntpRequest(sent);
        QByteArray bytes = Reply(QByteArray(reinterpret_cast<const char*>(request.data()), 48));
        bytes[1] = static_cast<char>(c.stratum);
        Put32(bytes, 4, 0x1000);
        Put32(bytes, 8, 0x0800);
        std::memcpy(bytes.data() + 12, c.referenceId, 4);
        const SntpReply reply =
            CheckSntpReply(reinterpret_cast<const std::uint8_t*>(bytes.data()), 48, sent);
        ASSERT_EQ(reply.kind, SntpReply::Usable);
        EXPECT_EQ(SntpServerDetails(reply, c.overIPv6), c.details);
    }
}

TEST(NtpStamp, ConvertsBothWays) {
    ScopedTZ tz("XXX-1");
    SimulatedClock clock;
    SystemZone zone(clock);
    TIdSNTP client(clock, zone);
    const NtpStamp stamp = client.LocalToNtpStamp(45292.0 + 1.0 / 24 + 0.5 / 86400);
    EXPECT_EQ(stamp.seconds, kSeconds2024);
    EXPECT_NEAR(static_cast<double>(stamp.fraction), static_cast<double>(kHalf), 2e5);
    EXPECT_NEAR(client.NtpStampToLocal({kSeconds2024, kHalf}), 45292.0 + 1.0 / 24 + 0.5 / 86400,
                1e-9);
    // A full fraction adds 999 milliseconds, never a whole second.
    EXPECT_NEAR(client.NtpStampToLocal({kSeconds2024, 0xFFFFFFFF}),
                45292.0 + 1.0 / 24 + 0.999 / 86400, 1e-9);
}

} // namespace
