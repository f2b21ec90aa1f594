// Sharpening a time read from whole-second dates, against a simulated server clock: a fraction
// of a second ahead or behind, with round trips even and uneven.
#include "sync/DateRefinement.h"

#include "support/Await.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

namespace {

// A server whose clock runs `offset` seconds ahead of the local one, reached `up` seconds after
// a request is sent and answering `down` seconds later, on a local clock that only moves on.
struct SimulatedServer {
    SimulatedServer(double offset, double up, double down) : offset(offset), up(up), down(down) {}

    double offset;
    double up;
    double down;
    double now = 1'000'000.0;
    int requests = 0;
    // A second every date is moved by, from the request of that number on (a server that jumps).
    int jumpFrom = 0;
    double jump = 0;
    DateProbe first;

    DateProbe Request(double sendAt) {
        ++requests;
        DateProbe probe;
        probe.sent = std::max(sendAt, now);
        const double arrival = probe.sent + up;
        probe.second = std::floor(arrival + offset);
        if (jumpFrom > 0 && requests >= jumpFrom)
            probe.second += jump;
        probe.received = arrival + down;
        now = probe.received;
        return probe;
    }

    double Refine() {
        now += 0.123; // whatever fraction of a second the first request went out at
        first = Request(now);
        return Await(
            RefineDateOffset(first, [this](double sendAt) -> QCoro::Task<std::optional<DateProbe>> {
                co_return Request(sendAt);
            }));
    }
};

struct RefineCase {
    const char* name;
    double offset, up, down;
};

const RefineCase kCases[] = {
    {"JustAheadEven", 0.01, 0.001, 0.001},         {"SevenPointThreeAheadEven", 7.3, 0.001, 0.001},
    {"AlmostASecondAheadEven", 0.999, 0.02, 0.02}, {"BehindEven", -12.62, 0.05, 0.05},
    {"FarAwaySlowEven", 3601.45, 0.2, 0.2},        {"AheadUneven", 7.3, 0.08, 0.02},
    {"BehindUneven", -0.77, 0.01, 0.15},           {"OnTheSecondUneven", 5.0, 0.03, 0.001},
};

void PrintTo(const RefineCase& c, std::ostream* os) {
    *os << c.name;
}

class DateRefinementTest : public testing::TestWithParam<RefineCase> {};

TEST_P(DateRefinementTest, FindsTheServersClockToWithinHalfTheFinalStep) {
    const RefineCase& c = GetParam();
    SimulatedServer server{c.offset, c.up, c.down};
    const double offset = server.Refine();
    // Each further request halves the bounds: after five they are about 31 ms wide. What a
    // round trip's halves differ by, the middle of it cannot see.
    const double unseen = std::fabs(c.up - c.down) / 2;
    EXPECT_LE(std::fabs(offset - c.offset), kEnoughWidth / 2 + unseen + 1e-6);
    EXPECT_LE(server.requests, 1 + kMaxFurtherProbes);
}

INSTANTIATE_TEST_SUITE_P(Cases, DateRefinementTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DateRefinement, ServerDatesThatDisagreeGiveTheWholeSecondValueBack) {
    // The date goes back two seconds from the second request on, or forward three from the
    // third: no offset fits every reply.
    const struct {
        int jumpFrom;
        double jump;
    } cases[] = {{2, -2}, {3, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.jump);
        SimulatedServer server{7.3, 0.01, 0.01};
        server.jumpFrom = c.jumpFrom;
        server.jump = c.jump;
        const double offset = server.Refine();
        // The first reply's second minus the moment it came, as the date alone gives it.
        EXPECT_NEAR(offset, server.first.second - server.first.received, 1e-9);
        EXPECT_LE(server.requests, 1 + kMaxFurtherProbes);
    }
}

TEST(DateRefinement, AFailedRequestEndsTheRefinementWithWhatIsKnown) {
    SimulatedServer server{7.3, 0.01, 0.01};
    int asked = 0;
    const DateProbe first = server.Request(1'000'000.5);
    const double offset =
        Await(RefineDateOffset(first, [&](double sendAt) -> QCoro::Task<std::optional<DateProbe>> {
            if (++asked > 2)
                co_return std::nullopt;
            co_return server.Request(sendAt);
        }));
    EXPECT_EQ(asked, 3);
    // Two halvings: the bounds are a quarter of a second wide.
    EXPECT_LE(std::fabs(offset - 7.3), 0.125 + 1e-6);
}

} // namespace
