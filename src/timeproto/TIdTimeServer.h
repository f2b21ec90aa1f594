#pragma once
// The RFC 868 time service over TCP: every accepted connection gets the served value as
// 4 bytes and is closed at once. Nothing is read from the client, nothing is counted.
//
// Connections are accepted and answered on the service thread; none is kept open, so
// switching the service off leaves no connection behind. When no descriptor is to be had,
// the waiting connections stay queued and the service looks again after a pause.

#include "timeproto/TimeServiceBase.h"

class TIdCustomTimeServer : public TimeServiceBase {
public:
    TIdCustomTimeServer(TimeServiceThread& thread, const Clock& clock, const Zone& zone);
    ~TIdCustomTimeServer() override;

private:
    TimeServiceThread::Served ServeConnections(int listener);
};

class TIdTimeServer : public TIdCustomTimeServer {
public:
    using TIdCustomTimeServer::TIdCustomTimeServer;
};
