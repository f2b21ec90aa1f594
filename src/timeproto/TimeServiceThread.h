#pragma once
// The service thread: one thread that waits on the listening sockets of both time services
// and runs a socket's handler, on that thread, whenever the socket is readable.
//
// The set of sockets changes only while the thread is stopped: attaching or detaching stops
// it, changes the set and starts it again when any socket is left. A handler therefore never
// races a change, and when Detach returns the detached handlers are not running and never
// run again. Stopping takes as long as the slowest handler call (microseconds).
//
// A handler that cannot serve for want of something the system hands out again by itself
// (a descriptor, when the process or the system has none to spare) says so; the thread then
// leaves that socket alone for a pause, twice as long each time in a row up to kLongestPause,
// rather than being woken for it again at once, and looks again when the pause is over.

#include "platform/Descriptor.h"

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

class TimeServiceThread {
public:
    enum class Served {
        Done,    // all it could; the socket is watched as before
        Starved, // nothing for want of a resource: pause the socket
    };
    // Called on the service thread with the readable socket. It must not block: it serves
    // what is there and returns (the socket stays readable when it leaves some).
    using Handler = std::function<Served(int fd)>;

    static constexpr std::chrono::milliseconds kFirstPause{50};
    static constexpr std::chrono::milliseconds kLongestPause{1000};

    TimeServiceThread();
    ~TimeServiceThread();
    TimeServiceThread(const TimeServiceThread&) = delete;
    TimeServiceThread& operator=(const TimeServiceThread&) = delete;

    // Adds the sockets of one service (identified by its address) and (re)starts the thread.
    void Attach(const void* service, const std::vector<int>& sockets, Handler handler);
    // Removes that service's sockets; the thread ends when none are left.
    void Detach(const void* service);

    bool Running() const { return FThread.joinable(); }

private:
    struct Entry {
        const void* service;
        int fd;
        Handler handler;
    };

    void Start();
    void Stop();
    void Run(int epoll);

    std::vector<Entry> FEntries; // changed only while the thread is stopped
    Descriptor FWake;            // an event descriptor that tells the thread to end
    std::thread FThread;
};
