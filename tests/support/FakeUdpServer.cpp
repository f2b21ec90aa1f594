// A UDP server on loopback that answers with scripted bytes.
#include "support/FakeUdpServer.h"

#include <QNetworkDatagram>

#include <stdexcept>

FakeUdpServer::FakeUdpServer(const QHostAddress& address, quint16 port) {
    if (!FSocket.bind(address, port) || !FOther.bind(address, 0))
        throw std::runtime_error("fake server cannot bind");
    QObject::connect(&FSocket, &QUdpSocket::readyRead, &FSocket, [this] { OnReadyRead(); });
}

void FakeUdpServer::OnReadyRead() {
    while (FSocket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = FSocket.receiveDatagram();
        Request request{datagram.data(), datagram.senderAddress(),
                        static_cast<quint16>(datagram.senderPort())};
        FRequests.push_back(request);
        if (!FResponder)
            continue;
        QUdpSocket& from = AnswerFromOtherPort ? FOther : FSocket;
        for (const QByteArray& answer : FResponder(request))
            from.writeDatagram(answer, request.sender, request.senderPort);
    }
}
