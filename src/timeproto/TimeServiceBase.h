#pragma once
// What the two RFC 868 time services share: the port, the base date, the bindings, the
// switch that opens them one address family at a time, and the value served.
//
// The served value is the whole seconds since the whole day of BaseDate, in UTC, modulo 2^32,
// from the clock in use and the zone bias in force: with BaseDate 2 (1900-01-01) the RFC 868
// time. It goes on the wire as 4 bytes, most significant first.

#include "common/DateTime.h"
#include "platform/Clock.h"
#include "platform/Descriptor.h"
#include "platform/ServiceSocket.h"
#include "platform/Zone.h"
#include "timeproto/TimeServiceThread.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// One local address and port to listen on; port 0 means DefaultPort.
struct TIdSocketHandle {
    std::string IP;
    std::uint16_t Port = 0;
};

// A binding that could not be opened when the service was switched on.
struct BindingFailure {
    int family = 0; // AF_INET, AF_INET6, or AF_UNSPEC for an address that is not numeric
    int error = 0;  // the errno value, 0 when there is none
    std::string message;
};

// The served value for a local time and a zone bias in days (UTC = local + bias).
std::uint32_t ServedTimeValue(TDateTime localNow, double zoneBiasDays, TDateTime baseDate);

class TimeServiceBase {
public:
    static constexpr std::uint16_t kDefaultPort = 37;

    virtual ~TimeServiceBase();
    TimeServiceBase(const TimeServiceBase&) = delete;
    TimeServiceBase& operator=(const TimeServiceBase&) = delete;

    // Settings; change them while the service is not active.
    std::uint16_t DefaultPort = kDefaultPort;
    TDateTime BaseDate = 2.0; // only its whole days count
    // Empty: every IPv4 address and, where the system has IPv6, every IPv6 address.
    std::vector<TIdSocketHandle> Bindings;

    bool Active() const { return !FSockets.empty(); }
    // On: opens the bindings one address family at a time and serves them on the service
    // thread. A family is served when all of its bindings opened; when one fails, the rest of
    // that family is closed again and the failure kept in Failures(). When no family could be
    // served, KelvorError is raised with the first failure's message. Off: stops serving and
    // closes the sockets.
    void SetActive(bool value);
    // What failed when the service was last switched on.
    const std::vector<BindingFailure>& Failures() const { return FFailures; }
    // Stops serving the bindings of one address family; the service goes off with the last.
    void CloseFamily(int family);

    // The value served now, 4 bytes most significant first. Raises KelvorError when the
    // zone cannot be read. Called on the service thread while the service is active.
    std::array<unsigned char, 4> ServedTimeBytes() const;

protected:
    // serve: serves what is waiting on a readable socket; it runs on the service thread and
    // must not block. (A plain function rather than a virtual one, so that the service thread
    // never looks at the object's type while a destructor changes it.)
    TimeServiceBase(ServiceTransport transport, TimeServiceThread& thread, const Clock& clock,
                    const Zone& zone, TimeServiceThread::Handler serve);

    // On the calling thread, after serving has stopped and the sockets are closed.
    virtual void Deactivated() {}
    // Stops serving without calling Deactivated; derived destructors call it first.
    void Shutdown();

private:
    const ServiceTransport FTransport;
    TimeServiceThread& FThread;
    const Clock& FClock;
    const Zone& FZone;
    const TimeServiceThread::Handler FServe;
    TDateTime FServingBaseDate = 2.0; // BaseDate as it was when the service was switched on
    struct OpenSocket {
        Descriptor fd;
        int family;
    };
    std::vector<OpenSocket> FSockets;
    std::vector<BindingFailure> FFailures;

    // Hands the open sockets to the service thread.
    void Serve();

    // The zone bias read in the local second FBiasSecond; the bias changes only at whole
    // seconds, so one reading serves every answer of that second. Service thread only.
    mutable double FBiasSecond = -1;
    mutable double FBiasDays = 0;
};
