// A UDP server on loopback that answers with scripted bytes.
#include "support/FakeUdpServer.h"

#include "platform/Clock.h"

#include <QNetworkDatagram>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

FakeUdpServer::FakeUdpServer(const QHostAddress& address, quint16 port) {
    // Both sockets bind up front, so turning on AnswerFromOtherPort later needs no further setup.
    // FOther takes a system-picked port on the same address, which is what gives its answers a
    // different sender. If either bind fails, the constructor throws.
    if (!FSocket.bind(address, port) || !FOther.bind(address, 0))
        throw std::runtime_error("fake server cannot bind");
    QObject::connect(&FSocket, &QUdpSocket::readyRead, &FSocket, [this] { OnReadyRead(); });
}

void FakeUdpServer::OnReadyRead() {
    // Drains every queued datagram on each readyRead. A request is recorded before the responder
    // runs, and also when no responder is set, so Requests() counts the unanswered ones too.
    while (FSocket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = FSocket.receiveDatagram();
        Request request{datagram.data(), datagram.senderAddress(),
                        static_cast<quint16>(datagram.senderPort())};
        FRequests.push_back(request);
        if (!FResponder)
            continue;
        // Whichever socket sends, answers go to the request's sender address and port; an empty
        // vector sends nothing.
        QUdpSocket& from = AnswerFromOtherPort ? FOther : FSocket;
        for (const QByteArray& answer : FResponder(request))
            from.writeDatagram(answer, request.sender, request.senderPort);
    }
}

QByteArray SntpReplyAt(const QByteArray& request, double unixSeconds) {
    QByteArray b(48, '\0');
    b[0] = static_cast<char>(0x24);
    b[1] = 2;
    // Copies the client's transmit timestamp (bytes 40-47) into the originate field (24-31); a
    // request shorter than 48 bytes leaves it zero.
    if (request.size() >= 48)
        std::memcpy(b.data() + 24, request.constData() + 40, 8);
    const double ntp = unixSeconds + 2208988800.0; // RFC 868: 1900 to 1970
    const double whole = std::floor(ntp);
    // Going through 64 bits and then 32 keeps the low 32 bits of the seconds. For example,
    // unixSeconds 0.25 gives seconds 2208988800 and fraction 0.25 × 2^32 = 1073741824.
    const auto seconds = static_cast<std::uint32_t>(static_cast<std::uint64_t>(whole));
    const auto fraction = static_cast<std::uint32_t>((ntp - whole) * 4294967296.0);
    // Big-endian: i = 0 writes bits 24-31 first.
    for (int i = 0; i < 4; ++i) {
        // Received and sent at the same instant.
        b[32 + i] = b[40 + i] = static_cast<char>(seconds >> (24 - 8 * i));
        b[36 + i] = b[44 + i] = static_cast<char>(fraction >> (24 - 8 * i));
    }
    return b;
}

SntpServerAhead::SntpServerAhead(double seconds) : FServer(QHostAddress::LocalHost, 123) {
    FServer.SetResponder([seconds](const FakeUdpServer::Request& request) {
        // The real clock is read at each request, so every reply carries that moment plus seconds.
        return std::vector<QByteArray>{SntpReplyAt(request.data, RealUnixNow() + seconds)};
    });
}
