// What the two time services share.
#include "timeproto/TimeServiceBase.h"

#include "common/Error.h"
#include "timeproto/ZoneBias.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <sys/socket.h>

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
    : FTransport(transport), FThread(thread), FClock(clock), FZone(zone), FServe(std::move(serve)) {
}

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
    FFailures.clear();
    std::vector<OpenSocket> sockets;
    for (const int family : {AF_INET, AF_INET6, AF_UNSPEC}) {
        std::vector<OpenSocket> opened; // closed again when one of the family fails
        try {
            for (const TIdSocketHandle& b : bindings)
                if (ServiceAddressFamily(b.IP) == family)
                    opened.push_back(
                        {Descriptor(OpenServiceSocket(FTransport, b.IP,
                                                      b.Port ? b.Port : DefaultPort, everyAddress)),
                         family});
        } catch (const ServiceSocketError& e) {
            FFailures.push_back({family, e.Error(), e.what()});
            continue;
        }
        std::move(opened.begin(), opened.end(), std::back_inserter(sockets));
    }
    if (sockets.empty())
        throw KelvorError(FFailures.front().message); // every binding is of some family
    FServingBaseDate = BaseDate;
    FBiasSecond = -1;
    FSockets = std::move(sockets);
    Serve();
}

void TimeServiceBase::CloseFamily(int family) {
    const auto inFamily = [family](const OpenSocket& s) { return s.family == family; };
    if (std::none_of(FSockets.begin(), FSockets.end(), inFamily))
        return;
    FThread.Detach(this);
    std::erase_if(FSockets, inFamily);
    if (FSockets.empty())
        Deactivated();
    else
        Serve();
}

void TimeServiceBase::Serve() {
    std::vector<int> fds;
    for (const OpenSocket& s : FSockets)
        fds.push_back(s.fd.Get());
    try {
        FThread.Attach(this, fds, FServe);
    } catch (...) {
        FSockets.clear();
        throw;
    }
}

void TimeServiceBase::Shutdown() {
    if (FSockets.empty())
        return;
    FThread.Detach(this);
    FSockets.clear();
}
