// The sync engine as assembled, its clients against fake servers on loopback that answer with
// exactly the bytes of each case: the order of its sources, and the clock it sets across a
// daylight-saving change, on both clocks.
#include "sync/SyncEngine.h"

#include "support/Await.h"
#include "support/FakeUdpServer.h"
#include "support/FakeWebServer.h"
#include "support/Fakes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <optional>
#include <regex>

using testing::ElementsAre;

namespace {

// The "Difference NNNms" of the last tray hint, or -1.
long DifferenceMs(const RecordingOwner& owner) {
    const auto hints = owner.Only("hint|");
    std::smatch m;
    if (!hints.empty() && std::regex_search(hints.back(), m, std::regex("Difference (\\d+)ms")))
        return std::stol(m[1]);
    return -1;
}

TEST(SyncEngine, AsksEachHostByNtpThenTimeThenHttp) {
    // Every host runs the three servers on the same ports; none gives a usable answer but the
    // web server of the second host, whose date (from 1994) ends the walk.
    std::vector<std::string> journal;
    std::vector<std::unique_ptr<FakeUdpServer>> udp;
    std::vector<std::unique_ptr<FakeWebServer>> web;
    quint16 ntpPort = 0, timePort = 0, httpPort = 0;
    for (const char* host : {"127.0.0.1", "127.0.0.2"}) {
        const QHostAddress address(QString::fromLatin1(host));
        FakeUdpServer* ntp =
            udp.emplace_back(std::make_unique<FakeUdpServer>(address, ntpPort)).get();
        ntp->SetResponder([&journal, host](const FakeUdpServer::Request&) {
            journal.push_back(std::string("ntp:") + host);
            return std::vector<QByteArray>{QByteArray(1, '\x24')}; // short: no answer
        });
        FakeUdpServer* time =
            udp.emplace_back(std::make_unique<FakeUdpServer>(address, timePort)).get();
        time->SetResponder([&journal, host](const FakeUdpServer::Request&) {
            journal.push_back(std::string("time:") + host);
            return std::vector<QByteArray>{QByteArray(4, '\0')}; // RFC 868: 0 is no time
        });
        FakeWebServer* http =
            web.emplace_back(std::make_unique<FakeWebServer>(address, httpPort)).get();
        const bool dated = std::string(host) == "127.0.0.2";
        http->Responder = [&journal, host, dated](const std::string&) {
            journal.push_back(std::string("htp:") + host);
            return std::string("HTTP/1.1 200 OK\r\n") +
                   (dated ? "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n" : "") + "\r\n";
        };
        ntpPort = ntp->Port();
        timePort = time->Port();
        httpPort = http->Port();
    }

    RecordingOwner owner;
    owner.Servers = {"127.0.0.1", "127.0.0.2"};
    SimulatedClock clock;
    SystemZone zone(clock);
    SyncEngine engine(owner, clock, zone);
    engine.IdSNTP1.Port = ntpPort;
    engine.IdTimeUDP1.Port = timePort;
    engine.IdHTTP1.Port = httpPort;
    Await(engine.Cycle.Timer1Timer());

    EXPECT_THAT(journal, ElementsAre("ntp:127.0.0.1", "time:127.0.0.1", "htp:127.0.0.1",
                                     "ntp:127.0.0.2", "time:127.0.0.2", "htp:127.0.0.2"));
    EXPECT_EQ(owner.Only("status|").back(), "red|(127.0.0.2, htp) Date wrong!");
}

// A kiss-o'-death keeps the host from SNTP: DENY and RSTR for good, RATE for the rest of the
// cycle. The walk goes on as for no answer: the Time protocol and HTTP are asked in each of
// the five passes, and the cycle fails since neither gives a time.
TEST(SyncEngine, AKissOfDeathKeepsTheHostFromSntp) {
    const struct {
        const char* code;
        std::size_t ntpAfterTwoCycles;
    } cases[] = {{"DENY", 1}, {"RSTR", 1}, {"RATE", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        FakeUdpServer ntp, time;
        FakeWebServer http;
        const std::string code = c.code;
        ntp.SetResponder([code](const FakeUdpServer::Request& request) {
            QByteArray kiss = SntpReplyAt(request.data, 0);
            kiss[0] = static_cast<char>(0xE4); // LI 3, VN 4, mode 4
            kiss[1] = 0;
            kiss.replace(12, 4, QByteArray::fromStdString(code));
            return std::vector<QByteArray>{kiss};
        });
        time.SetResponder([](const FakeUdpServer::Request&) {
            return std::vector<QByteArray>{QByteArray(4, '\0')}; // RFC 868: 0 is no time
        });
        http.Responder = [](const std::string&) { return std::string("HTTP/1.1 200 OK\r\n\r\n"); };

        RecordingOwner owner;
        owner.Servers = {"127.0.0.1"};
        SimulatedClock clock;
        SystemZone zone(clock);
        SyncEngine engine(owner, clock, zone);
        engine.IdSNTP1.Port = ntp.Port();
        engine.IdTimeUDP1.Port = time.Port();
        engine.IdHTTP1.Port = http.Port();

        Await(engine.Cycle.Timer1Timer());
        EXPECT_EQ(engine.Cycle.LastOutcome(), SyncOutcome::Failed);
        EXPECT_EQ(ntp.Requests().size(), 1u);
        EXPECT_EQ(time.Requests().size(), 5u);

        engine.Cycle.SetReferenceTime(0);
        Await(engine.Cycle.Timer1Timer());
        EXPECT_EQ(ntp.Requests().size(), c.ntpAfterTwoCycles);
        EXPECT_EQ(time.Requests().size(), 10u);
    }
}

// The cycle sharpens an HTTP date only when it would set the clock by it: a server within
// 4.9 s is asked once; one further away, some seconds and a fraction ahead and half-way through
// its second when first asked (its date half a second behind its time), as often as the
// sharpening needs, and the clock lands on its time.
TEST(SyncEngine, AnHttpDateIsSharpenedOnlyBeforeTheClockIsSetByIt) {
    const struct {
        const char* name;
        int wholeSeconds;
        SyncOutcome outcome;
    } cases[] = {{"Checked", 2, SyncOutcome::Checked}, {"Set", 7, SyncOutcome::Updated}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeUdpServer ntp, time;
        ntp.SetResponder([](const FakeUdpServer::Request&) {
            return std::vector<QByteArray>{QByteArray(1, '\x24')}; // short: no answer
        });
        time.SetResponder([](const FakeUdpServer::Request&) {
            return std::vector<QByteArray>{QByteArray(4, '\0')}; // RFC 868: 0 is no time
        });
        FakeWebServer http;
        http.KeepAlive = true;
        http.AnswerDatedMidSecondAhead(c.wholeSeconds);

        RecordingOwner owner;
        owner.Servers = {"127.0.0.1"};
        SimulatedClock clock;
        SystemZone zone(clock);
        SyncEngine engine(owner, clock, zone);
        engine.IdSNTP1.Port = ntp.Port();
        engine.IdTimeUDP1.Port = time.Port();
        engine.IdHTTP1.Port = http.Port();
        Await(engine.Cycle.Timer1Timer());

        EXPECT_EQ(engine.Cycle.LastOutcome(), c.outcome);
        if (c.outcome == SyncOutcome::Checked) {
            EXPECT_EQ(http.Requests.size(), 1u);
            EXPECT_EQ(clock.Offset(), 0);
        } else {
            EXPECT_GE(http.Requests.size(), 2u);
            EXPECT_LE(http.Requests.size(), 6u);
            EXPECT_NEAR(clock.Offset(), http.DateAhead(), 0.1);
        }
    }
}

// A zone of standard time UTC+1 and daylight time UTC+2 whose change to daylight time
// (springForward) or back to standard time falls at the UTC instant `change`; the other change
// of the year lies half a year away. A POSIX rule names the day of the year (from 0, leap days
// counted) and the local time, in the time in force before the change.
std::string ZoneChangingAt(time_t change, bool springForward) {
    const time_t localBefore = change + (springForward ? 3600 : 7200);
    std::tm tm{};
    gmtime_r(&localBefore, &tm);
    char at[32];
    std::snprintf(at, sizeof at, "%d/%02d:%02d:%02d", tm.tm_yday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    const std::string other = std::to_string((tm.tm_yday + 182) % 365) + "/02:00:00";
    return std::string("XST-1XDT-2,") + (springForward ? at + ("," + other) : other + "," + at);
}

struct DaylightCase {
    const char* name;
    bool springForward;
    int changeInSeconds; // the change comes so many seconds after now (before now if negative)
    int serverSeconds;   // the server runs so many seconds ahead of the clock
};

const DaylightCase kDaylightCases[] = {
    {"SpringForwardSoonServerAheadAcrossIt", true, 20, 40},
    {"SpringForwardSoonServerBehind", true, 20, -40},
    {"SpringForwardJustPastServerBehindAcrossIt", true, -20, -40},
    {"SpringForwardJustPastServerAhead", true, -20, 40},
    {"FallBackSoonServerAheadAcrossIt", false, 20, 40},
    {"FallBackSoonServerBehind", false, 20, -40},
    {"FallBackJustPastServerBehindAcrossIt", false, -20, -40},
    {"FallBackJustPastServerAhead", false, -20, 40},
};

void PrintTo(const DaylightCase& c, std::ostream* os) {
    *os << c.name;
}

class AcrossADaylightChange : public testing::TestWithParam<DaylightCase> {
protected:
    // Syncs once from an SNTP server running serverSeconds ahead of the clock, in a zone whose
    // change of the case lies changeInSeconds away from the clock's now.
    void SyncOnce(Clock& clock, std::unique_ptr<ClockSetting> setting = {}) {
        const DaylightCase& c = GetParam();
        const auto change = static_cast<time_t>(std::floor(clock.UnixNow())) + c.changeInSeconds;
        tz.emplace(ZoneChangingAt(change, c.springForward));
        // The zone changes where the case says it does.
        ASSERT_EQ(ZoneOffsetAt(change - 1), c.springForward ? 3600 : 7200);
        ASSERT_EQ(ZoneOffsetAt(change), c.springForward ? 7200 : 3600);

        server.SetResponder([&](const FakeUdpServer::Request& request) {
            return std::vector<QByteArray>{
                SntpReplyAt(request.data, clock.UnixNow() + c.serverSeconds)};
        });
        owner.Servers = {"127.0.0.1"};
        SystemZone zone(clock);
        SyncEngine engine(owner, clock, zone,
                          setting ? std::move(setting) : MakeClockSetting(clock));
        engine.IdSNTP1.Port = server.Port();
        Await(engine.Cycle.Timer1Timer());
        ASSERT_EQ(engine.Cycle.LastOutcome(), SyncOutcome::Updated) << owner.Events.back();
        // The report and the clock's move agree: the difference is the server's lead.
        EXPECT_NEAR(DifferenceMs(owner), std::abs(c.serverSeconds) * 1000, 1000);
    }

    std::optional<ScopedTZ> tz;
    FakeUdpServer server;
    RecordingOwner owner;
};

TEST_P(AcrossADaylightChange, TheSimulatedClockLandsOnTheServersTime) {
    SimulatedClock clock;
    SyncOnce(clock);
    EXPECT_NEAR(clock.Offset(), GetParam().serverSeconds, 1.0);
}

TEST_P(AcrossADaylightChange, TheRealClockWouldBeSetToTheServersTime) {
    // The instant the real clock's driver hands to clock_settime, recorded instead of set.
    std::vector<double> instants;
    SystemClock clock([&](const std::timespec& ts) {
        instants.push_back(static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9);
        return 0;
    });
    // The way of a process that holds the capability, on a machine where no service keeps the
    // clock (and no system bus: the test guards see to that).
    SyncOnce(clock, std::make_unique<DesktopClockSetting>(
                        clock, ClockSettingOptions{},
                        MachineProbes{.holdsClockCapability = [] { return true; },
                                      .kernelSynchronised = [] { return false; }}));
    ASSERT_EQ(instants.size(), 1u);
    EXPECT_NEAR(instants[0], RealUnixNow() + GetParam().serverSeconds, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, AcrossADaylightChange, testing::ValuesIn(kDaylightCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
