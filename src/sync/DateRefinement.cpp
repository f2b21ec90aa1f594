// Sharpening a time read from a server's whole-second dates.
#include "sync/DateRefinement.h"

#include <algorithm>
#include <cmath>

namespace {

double Arrival(const DateProbe& probe) {
    return (probe.sent + probe.received) / 2;
}

} // namespace

DateOffsetBounds::DateOffsetBounds(const DateProbe& first)
    : FLow(first.second - Arrival(first)), FHigh(first.second + 1 - Arrival(first)) {}

void DateOffsetBounds::Add(const DateProbe& probe) {
    FLow = std::max(FLow, probe.second - Arrival(probe));
    FHigh = std::min(FHigh, probe.second + 1 - Arrival(probe));
}

double DateOffsetBounds::NextSendTime(double earliest, double halfTrip) const {
    // Arriving at a - the middle gives a server reading of a whole second, should the offset
    // be the middle.
    const double tick = std::ceil(earliest + halfTrip + Middle());
    return tick - Middle() - halfTrip;
}

QCoro::Task<double> RefineDateOffset(DateProbe first, DateProbeFunction probe) {
    DateOffsetBounds bounds(first);
    DateProbe last = first;
    for (int i = 0; i < kMaxFurtherProbes && !bounds.Empty() && bounds.Width() > kEnoughWidth;
         ++i) {
        const double trip = last.received - last.sent;
        // Room for a new connection (about one round trip) before the request goes out.
        const double sendAt = bounds.NextSendTime(last.received + trip + 0.02, trip / 2);
        const std::optional<DateProbe> next = co_await probe(sendAt);
        if (!next)
            break;
        bounds.Add(*next);
        last = *next;
    }
    co_return bounds.Empty() ? first.second - first.received : bounds.Middle();
}
