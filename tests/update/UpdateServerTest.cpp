// kelvor-update-server as clients see it, over raw connections (in the network of its own that
// every process of this test program has, so the server has port 4995).
#include "support/TestSupport.h"

#include "UpdateTestSupport.h"

#include <QTcpSocket>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace {

// A client that sends its bytes at once and keeps all it receives.
struct RawClient {
    explicit RawClient(const std::string& request) {
        socket.connectToHost("127.0.0.1", kUpdatePort);
        socket.write(request.data(), static_cast<qint64>(request.size()));
        QObject::connect(&socket, &QIODevice::readyRead,
                         [this] { received += socket.readAll().toStdString(); });
    }
    bool Closed() const { return socket.state() == QAbstractSocket::UnconnectedState; }

    QTcpSocket socket;
    std::string received;
};

// The whole reply to one request, once the server has closed the connection.
std::string Reply(const std::string& request) {
    RawClient client(request);
    EXPECT_TRUE(WaitUntil([&] { return client.Closed(); }));
    return client.received;
}

std::string Request(const std::string& header, const std::string& command,
                    const std::string& name) {
    return header + "\r\n" + command + "\r\n" + name + "\r\n";
}

class UpdateServerTest : public testing::Test {
protected:
    void SetUp() override {
        WriteFileBytes(root.File("KelvorInstall.exe"), "0123456789");
        SetLastWrite(root.File("KelvorInstall.exe"), 2009, 3, 2, 23, 59, 58);
        WriteFileBytes(outside.File("secret"), "secret");
    }

    TempDir root, outside;
    UpdateServerPeer server;
};

TEST_F(UpdateServerTest, RepliesOfTheProtocol) {
    ASSERT_TRUE(server.Start(root.Path(), 17, {"--idle-timeout", "300"}));
    const std::string secret =
        "../" + std::filesystem::path(outside.Path()).filename().string() + "/secret";
    struct Case {
        const char* name;
        std::string request;
        std::string reply;
    } cases[] = {
        {"build", Request("KelvorUpdate", "GETBUILD", "KelvorInstall.exe"), "YES\r\n17\r\n"},
        {"day of the last write", Request("KelvorUpdate", "GETDATE", "KelvorInstall.exe"),
         "YES\r\n39874\r\n"},
        {"file", Request("KelvorUpdate", "GETFILE", "KelvorInstall.exe"),
         "YES\r\n10\r\n0123456789"},
        {"lines ending in LF alone", "KelvorUpdate\nGETFILE\nKelvorInstall.exe\n",
         "YES\r\n10\r\n0123456789"},
        {"another header", Request("kelvorupdate", "GETBUILD", "KelvorInstall.exe"), "HDR\r\n"},
        {"unknown command", Request("KelvorUpdate", "GETALL", "KelvorInstall.exe"), "UCM\r\n"},
        {"missing file", Request("KelvorUpdate", "GETFILE", "Other.exe"), "FNF\r\n"},
        {"a path", Request("KelvorUpdate", "GETFILE", secret), "FNF\r\n"},
        {"an absolute path", Request("KelvorUpdate", "GETFILE", outside.File("secret")), "FNF\r\n"},
        {"dot dot", Request("KelvorUpdate", "GETBUILD", ".."), "FNF\r\n"},
        {"a NUL", Request("KelvorUpdate", "GETFILE", std::string("KelvorInstall.exe\0x", 19)),
         "FNF\r\n"},
        {"the folder itself", Request("KelvorUpdate", "GETDATE", "."), "FNF\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Reply(c.request), c.reply);
    }
}

TEST_F(UpdateServerTest, ManyClientsAtOnceAndStalledOnesAreDropped) {
    const std::string big(3 << 20, 'b');
    WriteFileBytes(root.File("Big.bin"), big);
    ASSERT_TRUE(server.Start(root.Path(), 17, {"--idle-timeout", "300"}));

    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 20; ++i)
        clients.push_back(
            std::make_unique<RawClient>(Request("KelvorUpdate", "GETFILE", "Big.bin")));
    // One that never ends its request, and one that sends nothing at all.
    RawClient silent("");
    RawClient halfway("KelvorUpdate\r\nGETFILE\r\n");
    ASSERT_TRUE(WaitUntil([&] {
        for (const auto& c : clients)
            if (!c->Closed())
                return false;
        return silent.Closed() && halfway.Closed();
    }));
    for (const auto& c : clients)
        EXPECT_EQ(c->received, "YES\r\n3145728\r\n" + big);
    EXPECT_EQ(silent.received, "");
    EXPECT_EQ(halfway.received, "");

    // A line longer than the protocol allows ends the connection at once.
    EXPECT_EQ(Reply(std::string(20000, 'K') + "\r\n"), "");
}

} // namespace
