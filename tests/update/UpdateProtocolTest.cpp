// The update protocol's client: lines, replies, and the exchanges against servers that send
// exactly the bytes a case needs.
#include "update/UpdateProtocol.h"

#include "common/Error.h"
#include "support/Await.h"
#include "support/TestSupport.h"

#include "UpdateTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using Answer = ScriptedUpdateServer::Answer;

namespace {

// ---- Lines and replies ---------------------------------------------------------------------

TEST(UpdateLines, CutAtTheFirstLfWithOneCrDropped) {
    const std::string max(kMaxUpdateLineBytes, 'a');
    struct Case {
        const char* name;
        std::string buffer;
        LineCut cut;
        std::string line;
        std::string rest;
    } cases[] = {
        {"CR LF", "YES\r\n17\r\n", LineCut::Complete, "YES", "17\r\n"},
        {"LF alone", "YES\n", LineCut::Complete, "YES", ""},
        {"inner CR stays", "A\rB\r\r\n", LineCut::Complete, "A\rB\r", ""},
        {"empty line", "\r\nx", LineCut::Complete, "", "x"},
        {"no LF yet", "YES\r", LineCut::Incomplete, "", "YES\r"},
        {"16384 bytes", max + "\n", LineCut::Complete, max, ""},
        {"16384 bytes and a CR", max + "\r\n", LineCut::TooLong, "", max + "\r\n"},
        {"16385 bytes", max + "b\n", LineCut::TooLong, "", max + "b\n"},
        {"16384 bytes without LF", max, LineCut::Incomplete, "", max},
        {"16385 bytes without LF", max + "b", LineCut::TooLong, "", max + "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string buffer = c.buffer, line;
        EXPECT_EQ(CutLine(buffer, line), c.cut);
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(buffer, c.rest);
    }
}

TEST(UpdateReplies, StatusLinesAndTheirMessages) {
    struct Case {
        const char* line;
        const char* message; // nullptr: accepted
    } cases[] = {
        {"YES", nullptr},
        {"HDR", "Header check failed"},
        {"ERR", "Error occured while checking update"},
        {"FNF", "File was not found on server"},
        {"UCM", "Unknown command reply from server"},
        {"yes", "Unknown response from server"},
        {"YES ", "Unknown response from server"},
        {"", "Unknown response from server"},
        {"FNF\r", "Unknown response from server"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> messages;
        const bool accepted =
            CheckReply(c.line, [&messages](const std::string& m) { messages.push_back(m); });
        EXPECT_EQ(accepted, c.message == nullptr);
        if (c.message)
            EXPECT_THAT(messages, ElementsAre(c.message));
        else
            EXPECT_TRUE(messages.empty());
    }
}

TEST(UpdateReplies, ValueAndSizeLines) {
    struct ValueCase {
        const char* line;
        std::int32_t value;
    } values[] = {{"17", 17},
                  {"17a", 0},
                  {"", 0},
                  {"-5", -5},
                  {"+3", 3},
                  {" 3", 0},
                  {"2147483647", 2147483647},
                  {"2147483648", 0},
                  {"0x10", 0},
                  {"1.5", 0}};
    for (const ValueCase& c : values) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(ReplyValue(c.line), c.value);
    }
    EXPECT_EQ(SizeLineValue("0"), 0);
    EXPECT_EQ(SizeLineValue("-5"), -5);
    EXPECT_EQ(SizeLineValue("+104857600"), 104857600);
    EXPECT_EQ(SizeLineValue("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(SizeLineValue("-9223372036854775808"), INT64_MIN);
    for (const char* bad : {"12x", "9223372036854775808", "-", "1 2", " 1", "1e3"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(SizeLineValue(bad), KelvorError);
    }
    try {
        SizeLineValue("ab\x1b[2Jc");
    } catch (const KelvorError& e) {
        EXPECT_STREQ(e.what(), "'ab?[2Jc' is not a valid integer value");
    }
}

TEST(UpdateServerAddress, HostOrHostAndPort) {
    struct Case {
        const char* text;
        const char* host; // nullptr: refused
        std::uint16_t port;
    } cases[] = {
        {"update.example.org", "update.example.org", 4995},
        {"127.0.0.1:5000", "127.0.0.1", 5000},
        {"h:65535", "h", 65535},
        {"h:0", nullptr, 0},
        {"h:65536", nullptr, 0},
        {"h:", nullptr, 0},
        {":80", nullptr, 0},
        {"", nullptr, 0},
        {"a b", nullptr, 0},
        {"[::1]:80", nullptr, 0},
        {"h:8x", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto address = ParseUpdateServer(c.text);
        ASSERT_EQ(address.has_value(), c.host != nullptr);
        if (address) {
            EXPECT_EQ(address->host, c.host);
            EXPECT_EQ(address->port, c.port);
        }
    }
}

TEST(UpdateServerAddress, TheEnvironmentNamesAServerOrIsRefused) {
    struct Case {
        const char* value; // nullptr: unset
        const char* host;  // nullptr: refused
        std::uint16_t port;
    } cases[] = {
        {nullptr, "update.kelvor.example", 4995},
        {"", "update.kelvor.example", 4995},
        {"10.1.2.3:5000", "10.1.2.3", 5000},
        {"127.0.0.1:99999", nullptr, 0},
        {"a b", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            setenv("KELVOR_UPDATE_SERVER", c.value, 1);
        else
            unsetenv("KELVOR_UPDATE_SERVER");
        try {
            const UpdateServerAddress address = UpdateServerFromEnvironment();
            EXPECT_NE(c.host, nullptr) << "taken: " << address.host;
            EXPECT_EQ(address.host, c.host ? c.host : "");
            EXPECT_EQ(address.port, c.port);
        } catch (const KelvorError& e) {
            EXPECT_EQ(c.host, nullptr);
            EXPECT_THAT(e.what(), HasSubstr("KELVOR_UPDATE_SERVER"));
            EXPECT_THAT(e.what(), HasSubstr(c.value));
        }
    }
    unsetenv("KELVOR_UPDATE_SERVER");
}

// ---- The exchanges against scripted servers ------------------------------------------------

struct Messages {
    std::vector<std::string> lines;
    MessageSink Sink() {
        return [this](const std::string& m) { lines.push_back(m); };
    }
};

TEST(UpdateExchanges, BuildAndDateValues) {
    struct Case {
        const char* name;
        std::string reply;
        std::int32_t value;
        std::vector<std::string> messages; // after "Build info request sent"
        bool answered;                     // as the protocol says
    } cases[] = {
        {"CR LF", "YES\r\n17\r\n", 17, {"Last build available is 17"}, true},
        {"LF", "YES\n17\n", 17, {"Last build available is 17"}, true},
        {"lower-case yes", "yes\r\n17\r\n", 0, {"Unknown response from server"}, false},
        {"digits and a letter", "YES\r\n17b\r\n", 0, {}, false},
        {"no value line", "YES\r\n\r\n", 0, {}, false},
        {"zero and below are ignored", "YES\r\n-3\r\n", -3, {}, true},
        {"FNF", "FNF\r\n", 0, {"File was not found on server"}, true},
        {"ERR", "ERR\r\n", 0, {"Error occured while checking update"}, false},
        {"HDR", "HDR\r\n", 0, {"Header check failed"}, false},
        {"UCM", "UCM\r\n", 0, {"Unknown command reply from server"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedUpdateServer server({{c.reply}});
        Messages m;
        const ValueReply reply =
            Await(BuildExchange(LoopbackEndpoint(server.Port()), "KelvorInstall.exe", m.Sink()));
        EXPECT_TRUE(reply.connected);
        EXPECT_EQ(reply.value, c.value);
        EXPECT_EQ(reply.answered, c.answered);
        std::vector<std::string> expected = {"Build info request sent"};
        expected.insert(expected.end(), c.messages.begin(), c.messages.end());
        EXPECT_EQ(m.lines, expected);
        ASSERT_EQ(server.Requests().size(), 1u);
        EXPECT_THAT(server.Requests()[0],
                    ElementsAre("KelvorUpdate\r\n", "GETBUILD\r\n", "KelvorInstall.exe\r\n"));
    }

    ScriptedUpdateServer server({{"YES\r\n39874\r\n"}});
    Messages m;
    const ValueReply reply =
        Await(DateExchange(LoopbackEndpoint(server.Port()), "KelvorInstall.exe", m.Sink()));
    EXPECT_EQ(reply.value, 39874);
    EXPECT_THAT(m.lines, ElementsAre("File date request sent", "Last update released 03/02/09"));
    EXPECT_EQ(server.Requests()[0][1], "GETDATE\r\n");
}

TEST(UpdateExchanges, NoServerAndASilentServer) {
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        closedPort = probe.serverPort();
    }
    Messages m;
    const ValueReply refused =
        Await(BuildExchange(LoopbackEndpoint(closedPort), "KelvorInstall.exe", m.Sink()));
    EXPECT_FALSE(refused.connected);
    EXPECT_THAT(m.lines, ElementsAre("Failed to connect"));

    // A server that never answers: the status line reads empty after the read time-out.
    ScriptedUpdateServer silent({{"", false}});
    Messages s;
    const ValueReply reply =
        Await(BuildExchange(LoopbackEndpoint(silent.Port(), 300), "KelvorInstall.exe", s.Sink()));
    EXPECT_TRUE(reply.connected);
    EXPECT_EQ(reply.value, 0);
    EXPECT_FALSE(reply.answered);
    EXPECT_THAT(s.lines, ElementsAre("Build info request sent", "Unknown response from server"));
}

TEST(UpdateExchanges, ErrorsThatEndTheCheck) {
    const std::string tooLong = std::string(kMaxUpdateLineBytes + 1, 'Y') + "\r\n";
    struct Case {
        const char* name;
        Answer answer;
        const char* error;
    } cases[] = {
        {"a line of 16385 bytes", {tooLong}, "Line too long"},
        {"closed before the status line", {"YE"}, "Connection closed by the server"},
        {"closed before the value line", {"YES\r\n"}, "Connection closed by the server"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedUpdateServer server({c.answer});
        Messages m;
        try {
            Await(BuildExchange(LoopbackEndpoint(server.Port()), "KelvorInstall.exe", m.Sink()));
            ADD_FAILURE() << "no error";
        } catch (const KelvorError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.error));
        }
    }
}

class Download : public testing::Test {
protected:
    // Runs a file exchange for "KelvorInstall.exe" into the folder; the messages land in m.
    bool Run(ScriptedUpdateServer& server, int readTimeoutMs = 2000) {
        return Await(DownloadFile(
            LoopbackEndpoint(server.Port(), readTimeoutMs), "/elsewhere/KelvorInstall.exe",
            dir.Path(), m.Sink(),
            [this](const std::string&, const std::string&, std::int64_t done, std::int64_t total) {
                progress.emplace_back(done, total);
            },
            maxSize));
    }
    std::string File() const { return dir.File("KelvorInstall.exe"); }
    // The names in the folder.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.Path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir;
    Messages m;
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    std::int64_t maxSize = std::int64_t{1} << 30;
};

TEST_F(Download, TheWholeFileAndItsProgress) {
    const std::string bytes(300000, 'z');
    ScriptedUpdateServer server({{"YES\r\n300000\r\n" + bytes}});
    EXPECT_TRUE(Run(server));
    EXPECT_EQ(ReadFileBytes(File()), bytes);
    EXPECT_THAT(m.lines, ElementsAre("Downloading KelvorInstall.exe..",
                                     "KelvorInstall.exe completed (292.97 KB)"));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), std::make_pair(std::int64_t{300000}, std::int64_t{300000}));
    // The name part of the path is asked for, and stored in the folder.
    EXPECT_THAT(server.Requests()[0],
                ElementsAre("KelvorUpdate\r\n", "GETFILE\r\n", "KelvorInstall.exe\r\n"));
}

TEST_F(Download, RepliesThatGiveNoFile) {
    WriteFileBytes(File(), "previous");
    struct Case {
        const char* name;
        std::string reply;
        const char* message;
    } cases[] = {
        {"FNF", "FNF\r\n", "Failed to download KelvorInstall.exe"},
        {"lower-case yes", "yes\r\n5\r\nabcde", "Failed to download KelvorInstall.exe"},
        {"ERR as size", "YES\r\nERR\r\n", "Failed to read KelvorInstall.exe filesize"},
        {"empty size", "YES\r\n\r\n", "Failed to read KelvorInstall.exe filesize"},
        {"negative size", "YES\r\n-5\r\n", "Error downloading KelvorInstall.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m.lines.clear();
        ScriptedUpdateServer server({{c.reply}});
        EXPECT_FALSE(Run(server));
        EXPECT_THAT(m.lines, ElementsAre(c.message));
        EXPECT_EQ(ReadFileBytes(File()), "previous"); // nothing created
    }
}

TEST_F(Download, SizeZeroCreatesAnEmptyFile) {
    WriteFileBytes(File(), "previous");
    ScriptedUpdateServer server({{"YES\r\n0\r\n"}});
    EXPECT_TRUE(Run(server));
    EXPECT_TRUE(fs::exists(File()));
    EXPECT_EQ(fs::file_size(File()), 0u);
    EXPECT_THAT(m.lines, ElementsAre("Downloading KelvorInstall.exe..",
                                     "KelvorInstall.exe completed (0 Byte(s))"));
}

TEST_F(Download, BrokenTransfersKeepTheBytesReceived) {
    struct Case {
        const char* name;
        Answer answer;
        const char* error;
    } cases[] = {
        {"closed early", {"YES\r\n100\r\n0123456789"}, "Connection closed by the server"},
        {"stalled", {"YES\r\n100\r\n0123456789", false}, "Read timed out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedUpdateServer server({c.answer});
        try {
            Run(server, 300);
            ADD_FAILURE() << "no error";
        } catch (const KelvorError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.error));
        }
        EXPECT_EQ(ReadFileBytes(File()), "0123456789");
    }
}

TEST_F(Download, PlantedLinksAreRefusedAndNothingIsWrittenThroughThem) {
    TempDir outside;
    WriteFileBytes(outside.File("target"), "precious");
    struct Case {
        const char* name;
        std::string target;
    } cases[] = {
        {"a link to a file", outside.File("target")},
        {"a dangling link", outside.File("created")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(File());
        fs::create_symlink(c.target, File());
        m.lines.clear();
        ScriptedUpdateServer server({{"YES\r\n4\r\nevil"}});
        EXPECT_FALSE(Run(server));
        EXPECT_THAT(m.lines, ElementsAre(File() + " is a symbolic link: it is not replaced"));
        EXPECT_TRUE(server.Requests().empty()); // nothing was asked
        EXPECT_TRUE(fs::is_symlink(File()));
    }
    EXPECT_EQ(ReadFileBytes(outside.File("target")), "precious");
    EXPECT_FALSE(fs::exists(outside.File("created")));
}

TEST_F(Download, TheNameIsReplacedOnlyOnceTheTransferHasEnded) {
    // A second name of another file: the download must not write through it.
    TempDir outside;
    WriteFileBytes(outside.File("other"), "previous");
    fs::create_hard_link(outside.File("other"), File());
    ScriptedUpdateServer complete({{"YES\r\n3\r\nnew"}});
    EXPECT_TRUE(Run(complete));
    EXPECT_EQ(ReadFileBytes(File()), "new");
    EXPECT_EQ(ReadFileBytes(outside.File("other")), "previous");
    EXPECT_THAT(Names(), ElementsAre("KelvorInstall.exe"));

    // While the bytes come, the name keeps the file it had; a broken transfer then leaves the
    // bytes received under the name, and nothing else.
    ScriptedUpdateServer stalled({{"YES\r\n100\r\n0123456789", false}});
    QCoro::Task<bool> transfer = DownloadFile(LoopbackEndpoint(stalled.Port(), 1000), File(),
                                              dir.Path(), m.Sink(), {}, maxSize);
    ASSERT_TRUE(WaitUntil([&] { return Names().size() == 2; }));
    EXPECT_EQ(ReadFileBytes(File()), "new");
    EXPECT_THROW(Await(std::move(transfer)), KelvorError);
    EXPECT_EQ(ReadFileBytes(File()), "0123456789");
    EXPECT_THAT(Names(), ElementsAre("KelvorInstall.exe"));
}

TEST_F(Download, SizesAboveTheLimitAreRefusedBeforeAnythingIsWritten) {
    WriteFileBytes(File(), "previous");
    maxSize = 1000;
    struct Case {
        const char* name;
        Answer answer; // the refused ones announce bytes that never come
        bool whole;
        const char* message;
    } cases[] = {
        {"a terabyte",
         {"YES\r\n1099511627776\r\n", false},
         false,
         "KelvorInstall.exe is too large: 1024.00 GB announced, at most 1000 Byte(s) allowed"},
        {"a byte too many",
         {"YES\r\n1001\r\n", false},
         false,
         "KelvorInstall.exe is too large: 1001 Byte(s) announced, at most 1000 Byte(s) allowed"},
        {"the limit itself",
         {"YES\r\n1000\r\n" + std::string(1000, 'x')},
         true,
         "KelvorInstall.exe completed (1000 Byte(s))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m.lines.clear();
        ScriptedUpdateServer server({c.answer});
        EXPECT_EQ(Run(server, 5000), c.whole);
        EXPECT_EQ(m.lines.back(), c.message);
        EXPECT_EQ(fs::file_size(File()), c.whole ? 1000u : 8u);
        EXPECT_THAT(Names(), ElementsAre("KelvorInstall.exe"));
    }
}

TEST_F(Download, ASizeThatIsNoNumberOrAFileThatCannotBeCreated) {
    ScriptedUpdateServer notANumber({{"YES\r\n12abc\r\n"}});
    EXPECT_THROW(Run(notANumber), KelvorError);

    fs::create_directory(File()); // a folder where the file should go
    ScriptedUpdateServer server({{"YES\r\n3\r\nabc"}});
    try {
        Run(server);
        ADD_FAILURE() << "no error";
    } catch (const KelvorError& e) {
        EXPECT_THAT(e.what(), HasSubstr("Cannot create file"));
    }
}

TEST_F(Download, MissingRequestDataConnectsNowhere) {
    EXPECT_FALSE(Await(DownloadFile(LoopbackEndpoint(1), "", dir.Path(), m.Sink(), {}, maxSize)));
    EXPECT_FALSE(Await(DownloadFile(LoopbackEndpoint(1), "x", "", m.Sink(), {}, maxSize)));
    EXPECT_THAT(m.lines, ElementsAre("Insufficient request data", "Insufficient request data"));
}

} // namespace
