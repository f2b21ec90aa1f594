#pragma once
// Sharpening a time read from a server's whole-second dates. A reply dated second D says that
// the server's clock read between D and D + 1 when the request arrived; further requests timed
// to arrive just when the server's second would tick over, were its clock where we think it is,
// halve what we know of it each time, until the moment of the tick is known to a few tens of
// milliseconds. Nothing here touches the network: the requests go through the probe it is given.

#include <QCoroTask>

#include <functional>
#include <optional>

// One request and the date of its reply, in seconds: when it was sent and its reply received
// on the local clock, and the server's second (the reply's date).
struct DateProbe {
    double sent = 0;
    double received = 0;
    double second = 0;
};

// What the probes tell of the offset (the server's clock minus the local one, in seconds).
// Each places it in [second - arrival, second + 1 - arrival), with the request's arrival taken
// halfway between its sending and its reply; the bounds are where all of them overlap.
class DateOffsetBounds {
public:
    explicit DateOffsetBounds(const DateProbe& first);

    void Add(const DateProbe& probe);

    // The probes disagree (a date that went backwards, a server that jumped).
    bool Empty() const { return FLow >= FHigh; }
    double Width() const { return FHigh - FLow; }
    double Middle() const { return (FLow + FHigh) / 2; }

    // The local time to send the next request so that, halfTrip seconds later, it reaches the
    // server when the server's second would tick over were the offset the middle of the bounds:
    // its date then tells in which half the offset lies. The first such moment not before
    // `earliest`.
    double NextSendTime(double earliest, double halfTrip) const;

private:
    double FLow;
    double FHigh;
};

// Sends a request at the given local time (or as soon after as it can) and gives its probe;
// nothing when the request failed.
using DateProbeFunction = std::function<QCoro::Task<std::optional<DateProbe>>(double sendAt)>;

inline constexpr int kMaxFurtherProbes = 5;
inline constexpr double kEnoughWidth = 0.05;

// The offset after the first probe and up to kMaxFurtherProbes more, stopping once the bounds
// are kEnoughWidth wide or a request fails: the middle of the bounds. When the probes disagree,
// the offset of the first one alone as the date's whole second gives it (its second minus the
// moment its reply came).
QCoro::Task<double> RefineDateOffset(DateProbe first, DateProbeFunction probe);
