// The whole update check against kelvor-update-server on loopback (each test in a network of
// its own, so the server has port 4995), and against scripted servers for the errors.
#include "update/UpdateCheck.h"

#include "common/Text.h"
#include "support/Await.h"
#include "support/TestSupport.h"

#include "UpdateTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

bool KelvorTestWantsPrivateNetwork() {
    return true;
}

namespace fs = std::filesystem;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

namespace {

const std::string kInstaller = "#!/bin/sh\necho started > \"$(dirname \"$0\")/marker\"\n";

class UpdateCheckTest : public testing::Test {
protected:
    void SetUp() override {
        // The running program: build 16, written today.
        WriteFileBytes(Exe(), "program");
        check.ExecutablePath = Exe();
        check.OwnBuild = 16;
        check.ProgramFolder = program.Path();
        check.Server.Host = "127.0.0.1";
        check.Server.ReadTimeout = 2000;
        owner.SavePath = downloads.File("KelvorInstall.exe");
    }

    std::string Exe() const { return program.File("kelvor"); }
    std::string Served(const std::string& name) const { return root.File(name); }

    // An installer on the server, signed by key when there is one.
    void Publish(const SigningKey* key, const std::string& contents = kInstaller) {
        WriteFileBytes(Served("KelvorInstall.exe"), contents);
        if (key) {
            ASSERT_TRUE(key->Sign(Served("KelvorInstall.exe")));
        }
        SetLastWrite(Served("KelvorInstall.exe"), 2001, 1, 1);
    }

    std::vector<std::string> Messages() const { return owner.Only("msg|"); }

    TempDir program, root, downloads;
    RecordingUpdateOwner owner;
    UpdateCheck check{owner};
    UpdateServerPeer server;
};

TEST_F(UpdateCheckTest, NoUpdateForTheSameBuildAndAnOlderDay) {
    Publish(nullptr);
    ASSERT_TRUE(server.Start(root.Path(), 16));
    const UpdateResult result = Await(check.CheckForUpdate());
    EXPECT_TRUE(result.finished);
    EXPECT_FALSE(result.updateFound);
    EXPECT_THAT(Messages(), ElementsAre("Checking updates on 127.0.0.1:4995..",
                                        "Build info request sent", "Last build available is 16",
                                        "File date request sent", "Last update released 01/01/01",
                                        "No update available at the moment", "Updating finished"));
    EXPECT_EQ(owner.Events.front(), "clear");
    EXPECT_EQ(owner.LastCaption(), "No Updates Available");
    EXPECT_EQ(owner.Only("pos|").back(), "100");
    EXPECT_THAT(owner.Only("caption|"), ElementsAre("Updating..", "", "No Updates Available"));
    EXPECT_FALSE(check.Busy());
}

TEST_F(UpdateCheckTest, ALaterReleaseDayIsAnUpdateToo) {
    Publish(nullptr);
    SetLastWrite(Exe(), 2000, 12, 31, 23, 59, 58);
    owner.SavePath.reset(); // cancel the save dialog
    ASSERT_TRUE(server.Start(root.Path(), 16));
    const UpdateResult result = Await(check.CheckForUpdate());
    EXPECT_TRUE(result.updateFound);
    EXPECT_FALSE(result.finished);
    EXPECT_THAT(Messages(), Contains("Update available"));
    EXPECT_EQ(Messages().back(), "Updating interrupted");
    EXPECT_EQ(owner.LastCaption(), "Update Failed");
    EXPECT_THAT(owner.Only("save|"), ElementsAre(program.File("KelvorInstall.exe")));

    // Written on the release day itself, the program is not older than that day.
    SetLastWrite(Exe(), 2001, 1, 1, 0, 0, 0);
    EXPECT_FALSE(Await(check.CheckForUpdate()).updateFound);
}

TEST_F(UpdateCheckTest, NotFoundTwice) {
    ASSERT_TRUE(server.Start(root.Path(), 17)); // nothing published
    EXPECT_TRUE(Await(check.CheckForUpdate()).finished);
    EXPECT_THAT(Messages(), ElementsAre("Checking updates on 127.0.0.1:4995..",
                                        "Build info request sent", "File was not found on server",
                                        "File date request sent", "File was not found on server",
                                        "No update available at the moment", "Updating finished"));
}

TEST_F(UpdateCheckTest, NoServer) {
    for (int run = 0; run < 2; ++run) { // an idle check runs again
        SCOPED_TRACE(run);
        owner.Events.clear();
        const UpdateResult result = Await(check.CheckForUpdate());
        EXPECT_FALSE(result.finished);
        EXPECT_THAT(Messages(),
                    ElementsAre("Checking updates on 127.0.0.1:4995..", "Failed to connect"));
        EXPECT_EQ(owner.LastCaption(), "Update Failed");
    }
}

class SignedUpdate : public UpdateCheckTest {
protected:
    void SetUp() override {
        UpdateCheckTest::SetUp();
        KELVOR_REQUIRE_PROGRAM(minisign, "minisign");
        key.emplace(minisign);
        ASSERT_TRUE(key->Ok());
        check.UpdateKey = key->PublicKeyLine();
    }

    std::string Downloaded() const { return downloads.File("KelvorInstall.exe"); }
    bool Executable(const std::string& path) const {
        struct stat info {};
        return stat(path.c_str(), &info) == 0 && (info.st_mode & S_IXUSR);
    }

    std::optional<SigningKey> key;
};

TEST_F(SignedUpdate, AVerifiedInstallerAnsweredYesIsStartedAndTheProgramQuits) {
    Publish(&*key);
    ASSERT_TRUE(server.Start(root.Path(), 17));
    owner.Answer = true;
    const UpdateResult result = Await(check.CheckForUpdate());
    EXPECT_TRUE(result.verified);
    EXPECT_TRUE(result.started);
    EXPECT_TRUE(result.finished);
    EXPECT_THAT(Messages(), Contains("Last build available is 17"));
    EXPECT_THAT(Messages(), Contains("Downloading KelvorInstall.exe.."));
    EXPECT_THAT(Messages(), Contains(HasSubstr("The signature of KelvorInstall.exe is valid")));
    EXPECT_THAT(owner.Only("confirm|"), ElementsAre("Run KelvorInstall.exe now?"));
    EXPECT_THAT(owner.Only("start|"), ElementsAre(Downloaded()));
    EXPECT_EQ(Messages().back(), "Updating finished");
    // Quitting comes once the check has returned, last of all.
    EXPECT_EQ(owner.Events.back(), "quit");
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(downloads.File("marker")); }));
    EXPECT_EQ(ReadFileBytes(downloads.File("marker")), "started\n");
    EXPECT_EQ(ReadFileBytes(Downloaded()), kInstaller);
}

TEST_F(SignedUpdate, AnsweredNoLeavesTheInstaller) {
    Publish(&*key);
    ASSERT_TRUE(server.Start(root.Path(), 17));
    const UpdateResult result = Await(check.CheckForUpdate());
    EXPECT_TRUE(result.verified);
    EXPECT_FALSE(result.started);
    EXPECT_EQ(owner.LastCaption(), "Update Downloaded");
    EXPECT_EQ(Messages().back(), "Updating finished");
    EXPECT_THAT(owner.Only("start|"), ElementsAre());
    EXPECT_THAT(owner.Events, Not(Contains("quit")));
    EXPECT_FALSE(Executable(Downloaded()));
    // The bar measured the download.
    const auto size = static_cast<std::int64_t>(kInstaller.size());
    EXPECT_THAT(owner.Only("caption|"), Contains(SizeText(size) + " of " + SizeText(size)));
    EXPECT_THAT(owner.Only("max|"), Contains(std::to_string(size)));
}

TEST_F(SignedUpdate, InstallersThatDoNotVerifyAreNeverRun) {
    const SigningKey other(FindProgram("minisign"));
    ASSERT_TRUE(other.Ok());
    struct Case {
        const char* name;
        std::function<void()> publish;
        const char* reason;
    } cases[] = {
        {"tampered",
         [&] {
             Publish(&*key);
             WriteFileBytes(Served("KelvorInstall.exe"), "#!/bin/sh\necho evil > marker\n");
             SetLastWrite(Served("KelvorInstall.exe"), 2001, 1, 1);
         },
         "the file does not match its signature"},
        {"another key", [&] { Publish(&other); }, "the signature was made by another key"},
        {"no signature", [&] { Publish(nullptr); }, "there is no signature"},
        {"an empty signature",
         [&] {
             Publish(nullptr);
             WriteFileBytes(Served("KelvorInstall.exe.minisig"), "");
         },
         "the signature is malformed"},
    };
    ASSERT_TRUE(server.Start(root.Path(), 17));
    owner.Answer = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(Served("KelvorInstall.exe.minisig"));
        c.publish();
        owner.Events.clear();
        const UpdateResult result = Await(check.CheckForUpdate());
        EXPECT_TRUE(result.downloaded);
        EXPECT_FALSE(result.verified);
        EXPECT_EQ(owner.LastCaption(), "Update Failed");
        EXPECT_THAT(Messages(), Contains("The signature of KelvorInstall.exe did not verify: " +
                                         std::string(c.reason)));
        EXPECT_EQ(Messages().back(), "Updating finished");
        EXPECT_THAT(owner.Only("confirm|"), ElementsAre());
        EXPECT_FALSE(Executable(Downloaded()));
    }
    EXPECT_FALSE(fs::exists(downloads.File("marker")));

    // A key setting that is no key refuses every installer.
    Publish(&*key);
    check.UpdateKey = "not a key";
    owner.Events.clear();
    EXPECT_FALSE(Await(check.CheckForUpdate()).verified);
    EXPECT_THAT(Messages(), Contains(HasSubstr("the update key setting is not a minisign")));
}

TEST_F(SignedUpdate, AnotherNameInTheSaveDialogIsAskedFor) {
    Publish(&*key);
    WriteFileBytes(Served("Other.bin"), "other release");
    ASSERT_TRUE(key->Sign(Served("Other.bin")));
    ASSERT_TRUE(server.Start(root.Path(), 17));
    owner.SavePath = downloads.File("Other.bin");
    EXPECT_TRUE(Await(check.CheckForUpdate()).verified);
    EXPECT_EQ(ReadFileBytes(downloads.File("Other.bin")), "other release");
    EXPECT_THAT(owner.Only("confirm|"), ElementsAre("Run Other.bin now?"));
    EXPECT_FALSE(fs::exists(Downloaded()));
}

// ---- Errors that end the check, against scripted servers -----------------------------------

class BrokenServer : public UpdateCheckTest {
protected:
    const std::string kUpdate = "YES\r\n17\r\n";
};

TEST_F(BrokenServer, ErrorsGoToTheErrorBoxAndEndTheCheck) {
    struct Case {
        const char* name;
        std::vector<ScriptedUpdateServer::Answer> answers;
        const char* error;
        const char* lastMessage;
    } cases[] = {
        {"a size line that is no number",
         {{kUpdate}, {"FNF\r\n"}, {"YES\r\nabc\r\n"}},
         "'abc' is not a valid integer value",
         "Update available"},
        {"a stall in the middle of the bytes",
         {{kUpdate}, {"FNF\r\n"}, {"YES\r\n100\r\n0123456789", false}},
         "Read timed out",
         "Downloading KelvorInstall.exe.."},
        {"a size beyond what is sent",
         {{kUpdate}, {"FNF\r\n"}, {"YES\r\n100\r\n0123456789"}},
         "Connection closed by the server",
         "Downloading KelvorInstall.exe.."},
        {"a status line too long",
         {{std::string(20000, 'Y') + "\n"}},
         "Line too long",
         "Build info request sent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedUpdateServer scripted(c.answers);
        check.Server.Port = scripted.Port();
        check.Server.ReadTimeout = 300;
        owner.Events.clear();
        const UpdateResult result = Await(check.CheckForUpdate());
        EXPECT_FALSE(result.finished);
        EXPECT_FALSE(check.Busy());
        EXPECT_THAT(owner.Only("error|"), ElementsAre(HasSubstr(c.error)));
        EXPECT_EQ(Messages().back(), c.lastMessage);
    }
    // The bytes that came stay on disk.
    EXPECT_EQ(ReadFileBytes(downloads.File("KelvorInstall.exe")), "0123456789");
}

TEST_F(BrokenServer, ASilentServerCostsTheReadTimeOutOfEachExchange) {
    ScriptedUpdateServer silent({{"", false}, {"", false}});
    check.Server.Port = silent.Port();
    check.Server.ReadTimeout = 200;
    EXPECT_TRUE(Await(check.CheckForUpdate()).finished);
    EXPECT_THAT(Messages(), ElementsAre(HasSubstr("Checking updates on"), "Build info request sent",
                                        "Unknown response from server", "File date request sent",
                                        "Unknown response from server",
                                        "No update available at the moment", "Updating finished"));
}

TEST_F(BrokenServer, OneCheckAtATimeAndACheckOutlivesItsOwner) {
    ScriptedUpdateServer silent({{"", false}, {"", false}});
    auto lonely = std::make_unique<RecordingUpdateOwner>();
    auto running = std::make_unique<UpdateCheck>(*lonely);
    running->Server = LoopbackEndpoint(silent.Port(), 300);
    QCoro::Task<UpdateResult> first = running->CheckForUpdate();
    EXPECT_TRUE(running->Busy());
    // A second check while one runs does nothing.
    EXPECT_FALSE(Await(running->CheckForUpdate()).finished);
    EXPECT_EQ(std::count(lonely->Events.begin(), lonely->Events.end(), "clear"), 1);

    // Owner and check go while the check waits; it ends at its next step without them.
    running.reset();
    lonely.reset();
    const UpdateResult result = Await(std::move(first));
    EXPECT_FALSE(result.finished);
}

} // namespace
