// Which sources the walk asks for which entries: "nts://" entries only by NTS, "https://" entries
// only by HTTPS, plain host names only by SNTP, the Time protocol and HTTP.
#include "sync/NtsTimeSource.h"
#include "sync/SyncCycle.h"
#include "sync/SyncEngine.h"

#include "support/Await.h"
#include "support/Fakes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

using testing::ElementsAre;

namespace {

constexpr double kSecond = 1.0 / 86400;

// A source that answers every host it is asked with a fixed offset (or never), recording the
// asks in the shared journal; the entries it serves are those of the source it stands for.
class RecordingSource final : public TimeSource {
public:
    RecordingSource(std::string tag, const FakeClock& clock, std::vector<std::string>& journal,
                    const TimeSource& servesLike)
        : FTag(std::move(tag)), FClock(clock), FJournal(journal), FServesLike(servesLike) {}

    std::string Tag() const override { return FTag; }
    bool Serves(const std::string& host) const override { return FServesLike.Serves(host); }

    QCoro::Task<TimeAnswer> Ask(const std::string& host) override {
        FJournal.push_back(FTag + ":" + host);
        if (!OffsetSeconds)
            co_return TimeAnswer{};
        co_return TimeAnswer::Found(FClock.Now() + *OffsetSeconds * kSecond);
    }

    std::optional<double> OffsetSeconds;

private:
    std::string FTag;
    const FakeClock& FClock;
    std::vector<std::string>& FJournal;
    const TimeSource& FServesLike;
};

// A plain source as the base class has it.
class PlainSource final : public TimeSource {
public:
    std::string Tag() const override { return "plain"; }
    QCoro::Task<TimeAnswer> Ask(const std::string&) override { co_return TimeAnswer{}; }
};

class SourceRoutingTest : public testing::Test {
protected:
    SourceRoutingTest()
        : ntsClient(clock, zone), realNts(ntsClient), realHttps(httpsClient, clock, zone),
          decision(owner, clock), ntp("ntp", clock, journal, plain),
          time("time", clock, journal, plain), htp("htp", clock, journal, plain),
          nts("nts", clock, journal, realNts), https("https", clock, journal, realHttps),
          cycle(owner, clock, decision, {&ntp, &time, &htp, &nts, &https}) {}

    RecordingOwner owner;
    FakeClock clock;
    SystemZone zone{clock};
    TNtsClient ntsClient;
    NtsTimeSource realNts;
    HttpsHeadClient httpsClient;
    HttpsDateSource realHttps;
    PlainSource plain;
    ClockDecision decision;
    std::vector<std::string> journal;
    RecordingSource ntp, time, htp, nts, https;
    SyncCycle cycle;
};

TEST_F(SourceRoutingTest, AnNtsEntryIsAskedByNtsAloneAndPlainEntriesNeverByIt) {
    // The plain sources would answer anything: they must not be asked for the NTS entry.
    ntp.OffsetSeconds = 30;
    owner.Servers = {"NTS://a:4461", "b"};
    Await(cycle.Timer1Timer());
    EXPECT_THAT(journal, ElementsAre("nts:NTS://a:4461", "ntp:b"));
    EXPECT_EQ(owner.Only("status|").back(), "green|(b, ntp) 01/01/24 12:00:30 Updated.");
}

TEST_F(SourceRoutingTest, AnNtsAnswerIsReportedWithTheEntryAsWritten) {
    nts.OffsetSeconds = 12;
    owner.Servers = {"nts://time.example"};
    Await(cycle.Timer1Timer());
    EXPECT_THAT(journal, ElementsAre("nts:nts://time.example"));
    EXPECT_THAT(owner.Only("status|"),
                ElementsAre("red|Trying server (1/1): nts://time.example",
                            "green|(nts://time.example, nts) 01/01/24 12:00:12 Updated."));
}

TEST_F(SourceRoutingTest, AnHttpsEntryIsAskedByHttpsAlone) {
    // Every other source would answer anything: only HTTPS may be asked for the https entry,
    // and HTTPS for nothing else.
    ntp.OffsetSeconds = 30;
    time.OffsetSeconds = 30;
    htp.OffsetSeconds = 30;
    nts.OffsetSeconds = 30;
    owner.Servers = {"HTTPS://a:8443", "nts://b", "c"};
    Await(cycle.Timer1Timer());
    EXPECT_THAT(journal, ElementsAre("https:HTTPS://a:8443", "nts:nts://b"));
}

TEST_F(SourceRoutingTest, AnHttpsAnswerIsReportedWithTheEntryAsWritten) {
    https.OffsetSeconds = 12;
    owner.Servers = {"https://time.example"};
    Await(cycle.Timer1Timer());
    EXPECT_THAT(journal, ElementsAre("https:https://time.example"));
    EXPECT_EQ(owner.Only("status|").back(),
              "green|(https://time.example, https) 01/01/24 12:00:12 Updated.");
}

TEST(TimeSourceSetTest, EachEntryFormHasItsOwnSources) {
    FakeClock clock;
    SystemZone zone{clock};
    TimeSourceSet sources(clock, zone);
    const auto tagsFor = [&](const std::string& entry) {
        std::vector<std::string> tags;
        for (const TimeSource* source : sources.InWalkOrder())
            if (source->Serves(entry))
                tags.push_back(source->Tag());
        return tags;
    };
    EXPECT_THAT(tagsFor("time.example"), ElementsAre("ntp", "time", "htp"));
    EXPECT_THAT(tagsFor("nts://time.example"), ElementsAre("nts"));
    EXPECT_THAT(tagsFor("https://time.example"), ElementsAre("https"));
    EXPECT_THAT(tagsFor("Https://time.example:8443"), ElementsAre("https"));
}

TEST_F(SourceRoutingTest, AnNtsEntryWithoutAnAnswerFailsTheCycleWithoutAFallback) {
    ntp.OffsetSeconds = 1;
    time.OffsetSeconds = 1;
    htp.OffsetSeconds = 1;
    owner.Servers = {"nts://a"};
    Await(cycle.Timer1Timer());
    EXPECT_EQ(journal.size(), 5u);
    for (const std::string& ask : journal)
        EXPECT_EQ(ask, "nts:nts://a");
    EXPECT_EQ(cycle.LastOutcome(), SyncOutcome::Failed);
}

TEST(NtsTimeSourceTest, AnEntryThatIsNotAnNtsEntryRaises) {
    FakeClock clock;
    SystemZone zone{clock};
    TNtsClient client(clock, zone);
    NtsTimeSource source(client);
    EXPECT_EQ(source.Tag(), "nts");
    EXPECT_THROW(Await(source.Ask("nts://")), std::exception);
    EXPECT_THROW(Await(source.Ask("time.example")), std::exception);
    EXPECT_FALSE(client.State("nts://"));
}

} // namespace
