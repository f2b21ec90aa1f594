// What the two time services share.
#include "timeproto/TimeServiceBase.h"

#include "common/Error.h"
#include "sync/ZoneArithmetic.h"

#include <cmath>
#include <unistd.h>

std::uint32_t ServedTimeValue(TDateTime localNow, double zoneBiasDays, TDateTime baseDate) {
    const double days = localNow + zoneBiasDays - std::trunc(baseDate);
    // Whole seconds toward zero, taken at microsecond resolution so that a value that is a
    // whole second in decimal (and a hair below it in binary) is not cut a second short.
    const std::int64_t micros = RoundHalfEven(days * kSecsPerDay * 1e6);
    const std::int64_t seconds = micros / 1000000;
    return static_cast<std::uint32_t>(seconds); // modulo 2^32
}

TimeServiceBase::TimeServiceBase(ServiceTransport transport, TimeServiceThread& thread,
                                 const Clock& clock, const Zone& zone,
                                 TimeServiceThread::Handler serve)
    : FTransport(transport), FThread(thread), FClock(clock), FZone(zone),
      FServe(std::move(serve)) {}

TimeServiceBase::~TimeServiceBase() {
    Shutdown();
}

std::array<unsigned char, 4> TimeServiceBase::ServedTimeBytes() const {
    const TDateTime now = FClock.Now();
    const double second = std::floor(now * kSecsPerDay);
    if (second != FBiasSecond) {
        FBiasDays = ZoneBiasDays(FZone);
        FBiasSecond = second;
    }
    const std::uint32_t v = ServedTimeValue(now, FBiasDays, FServingBaseDate);
    return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
            static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}

void TimeServiceBase::SetActive(bool value) {
    if (value == Active())
        return;
    if (!value) {
        Shutdown();
        Deactivated();
        return;
    }
    std::vector<TIdSocketHandle> bindings = Bindings;
    const bool everyAddress = bindings.empty();
    if (everyAddress) {
        bindings.push_back({"0.0.0.0", DefaultPort});
        if (SystemHasIPv6())
            bindings.push_back({"::", DefaultPort});
    }
    std::vector<int> sockets;
    try {
        for (const TIdSocketHandle& b : bindings)
            sockets.push_back(OpenServiceSocket(FTransport, b.IP, b.Port ? b.Port : DefaultPort,
                                                everyAddress));
        FServingBaseDate = BaseDate;
        FBiasSecond = -1;
        FThread.Attach(this, sockets, FServe);
    } catch (...) {
        for (int fd : sockets)
            close(fd);
        throw;
    }
    FSockets = std::move(sockets);
}

void TimeServiceBase::Shutdown() {
    if (FSockets.empty())
        return;
    FThread.Detach(this);
    for (int fd : FSockets)
        close(fd);
    FSockets.clear();
}
