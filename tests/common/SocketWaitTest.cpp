// Which addresses of a host the clients ask, and the TCP connection to one of them.
#include "common/SocketWait.h"

#include "common/Error.h"
#include "support/Await.h"
#include "support/FakeWebServer.h"

#include <gtest/gtest.h>

namespace {

QList<QHostAddress> Addresses(std::initializer_list<const char*> texts) {
    QList<QHostAddress> list;
    for (const char* text : texts)
        list.append(QHostAddress(QString::fromLatin1(text)));
    return list;
}

TEST(AddressesToAsk, TheFirstFourInTheResolversOrder) {
    struct Case {
        const char* name;
        QList<QHostAddress> resolved;
        QAbstractSocket::NetworkLayerProtocol protocol;
        QList<QHostAddress> asked;
    };
    const auto any = QAbstractSocket::AnyIPProtocol;
    const Case cases[] = {
        {"IPv6 first, as the resolver gave it", Addresses({"::1", "127.0.0.1"}), any,
         Addresses({"::1", "127.0.0.1"})},
        {"at most four",
         Addresses({"192.0.2.1", "2001:db8::1", "192.0.2.2", "2001:db8::2", "192.0.2.3"}), any,
         Addresses({"192.0.2.1", "2001:db8::1", "192.0.2.2", "2001:db8::2"})},
        {"an IPv4 address in IPv6's mapped form is IPv4, and asked once",
         Addresses({"::ffff:192.0.2.1", "192.0.2.1", "192.0.2.2"}), any,
         Addresses({"192.0.2.1", "192.0.2.2"})},
        {"four of the protocol asked for",
         Addresses({"2001:db8::1", "192.0.2.1", "2001:db8::2", "192.0.2.2", "192.0.2.3",
                    "192.0.2.4", "192.0.2.5"}),
         QAbstractSocket::IPv4Protocol,
         Addresses({"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.4"})},
        {"none", {}, any, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AddressesToAsk(c.resolved, c.protocol), c.asked);
    }
}

TEST(AddressesToAsk, HostsAndAddressesAsWritten) {
    EXPECT_EQ(HostWithoutBrackets("[::1]"), "::1");
    EXPECT_EQ(HostWithoutBrackets("::1"), "::1");
    EXPECT_EQ(HostWithoutBrackets("[name]"), "[name]");
    EXPECT_EQ(HostWithoutBrackets("time.example"), "time.example");
    EXPECT_EQ(AddressPortText(QHostAddress("::1"), 123), "[::1]:123");
    EXPECT_EQ(AddressPortText(QHostAddress("127.0.0.1"), 37), "127.0.0.1:37");
}

TEST(ConnectWithin, ReachesAnIpv6AddressInBrackets) {
    FakeWebServer server(QHostAddress::LocalHostIPv6);
    QTcpSocket socket;
    QHostAddress asked;
    Await(ConnectWithin(socket, "[::1]", server.Port(), std::chrono::seconds(3),
                        QAbstractSocket::AnyIPProtocol, &asked));
    EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(asked, QHostAddress::LocalHostIPv6);
}

TEST(ConnectWithin, AnIpv4AddressInMappedFormIsAskedOverIpv4) {
    FakeWebServer server(QHostAddress::LocalHostIPv6);
    const quint16 port = server.Port();
    QTcpSocket socket;
    QHostAddress asked;
    // The server listens on ::1 only; 127.0.0.1 refuses.
    try {
        Await(ConnectWithin(socket, "::ffff:127.0.0.1", port, std::chrono::seconds(3),
                            QAbstractSocket::AnyIPProtocol, &asked));
        ADD_FAILURE() << "connected";
    } catch (const KelvorError& e) {
        EXPECT_STREQ(e.what(), "Connection refused");
    }
    EXPECT_EQ(asked, QHostAddress::LocalHost);
}

} // namespace
