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
        check.OwnBuild = 16;
        check.Server.ReadTimeout = 2000;
        owner.SavePath = downloads.File("KelvorInstall.exe");
    }

    std::string Exe() const { return program.File("kelvor"); }
    std::string Served(const std::string& name) const { return root.File(name); }

    // An installer on the server, signed by key with the trusted comment when there is a key.
    void Publish(const SigningKey* key, const std::string& contents = kInstaller,
                 const std::string& comment = kRelease17) {
        WriteFileBytes(Served("KelvorInstall.exe"), contents);
        if (key) {
            ASSERT_TRUE(key->Sign(Served("KelvorInstall.exe"), false, comment));
        }
        SetLastWrite(Served("KelvorInstall.exe"), 2001, 1, 1);
    }

    static constexpr const char* kRelease17 = "file:KelvorInstall.exe build:17";

    std::vector<std::string> Messages() const { return owner.Only("msg|"); }

    TempDir program, root, downloads;
    RecordingUpdateOwner owner;
    UpdateCheck check{owner,
                      {.ProgramFolder = program.Path(),
                       .ExecutablePath = Exe(),
                       .UpdateServer = {"127.0.0.1", kUpdatePort}}};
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

TEST_F(UpdateCheckTest, ALowerBuildIsNotOfferedWhateverItsDay) {
    Publish(nullptr);
    SetLastWrite(Exe(), 2000, 1, 1); // the release day is later
    ASSERT_TRUE(server.Start(root.Path(), 15));
    const UpdateResult result = Await(check.CheckForUpdate());
    EXPECT_TRUE(result.finished);
    EXPECT_FALSE(result.updateFound);
    EXPECT_THAT(Messages(), Contains("Last build available is 15"));
    EXPECT_THAT(Messages(), Contains("No update available at the moment"));
    EXPECT_THAT(owner.Only("save|"), ElementsAre());
}

TEST_F(UpdateCheckTest, AServerThatCannotBeNamedGoesToTheErrorBox) {
    check.ServerProblem = "KELVOR_UPDATE_SERVER names no update server: '127.0.0.1:99999'";
    const UpdateResult result = Await(check.CheckForUpdate());
    EXPECT_FALSE(result.finished);
    EXPECT_THAT(owner.Only("error|"), ElementsAre(check.ServerProblem));
    EXPECT_EQ(owner.LastCaption(), "Update Failed");
    EXPECT_THAT(Messages(), ElementsAre());
    EXPECT_FALSE(check.Busy());
}

TEST(MaxInstallerBytes, MebibytesOrTheDefault) {
    constexpr std::int64_t kMiB = 1 << 20;
    EXPECT_EQ(MaxInstallerBytes(""), 1024 * kMiB);
    EXPECT_EQ(MaxInstallerBytes("1"), kMiB);
    EXPECT_EQ(MaxInstallerBytes("4096"), 4096 * kMiB);
    EXPECT_EQ(MaxInstallerBytes("2147483647"), 2147483647 * kMiB);
    for (const char* refused : {"0", "-5", "1.5", "lots", "99999999999"})
        EXPECT_EQ(MaxInstallerBytes(refused), 1024 * kMiB) << refused;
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

TEST_F(SignedUpdate, TheTrustedCommentNamesTheFileAndTheOfferedBuild) {
    struct Case {
        const char* name;
        int serverBuild;
        bool laterDay; // the release day is later than the program's file date
        const char* comment;
        const char* problem; // nullptr: verified
    } cases[] = {
        {"the offered build", 17, false, kRelease17, nullptr},
        {"among other words", 17, false, "timestamp:1234 file:KelvorInstall.exe hashed build:17",
         nullptr},
        {"the own build on a later day", 16, true, "file:KelvorInstall.exe build:16", nullptr},
        {"an old build replayed", 17, false, "file:KelvorInstall.exe build:12",
         "the signature is for build 12, the server offered build 17"},
        {"a build other than offered", 17, false, "file:KelvorInstall.exe build:18",
         "the signature is for build 18, the server offered build 17"},
        {"another file", 17, false, "file:Other.exe build:17",
         "the signature is for Other.exe, not for KelvorInstall.exe"},
        {"no words", 17, false, "release",
         "the trusted comment names no file (file:KelvorInstall.exe)"},
        {"no build", 17, false, "file:KelvorInstall.exe",
         "the trusted comment names no build (build:17)"},
        {"a word twice", 17, false, "file:KelvorInstall.exe build:17 build:12",
         "the trusted comment names no build (build:17)"},
    };
    owner.Answer = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.Stop();
        ASSERT_TRUE(server.Start(root.Path(), c.serverBuild));
        Publish(&*key, kInstaller, c.comment);
        SetLastWrite(Exe(), c.laterDay ? 2000 : 2002, 1, 1);
        owner.Events.clear();
        const UpdateResult result = Await(check.CheckForUpdate());
        EXPECT_TRUE(result.finished);
        EXPECT_TRUE(result.downloaded);
        EXPECT_EQ(result.verified, c.problem == nullptr);
        if (c.problem) {
            EXPECT_THAT(Messages(), Contains("The signature of KelvorInstall.exe did not verify: " +
                                             std::string(c.problem)));
            EXPECT_EQ(owner.LastCaption(), "Update Failed");
            EXPECT_THAT(owner.Only("confirm|"), ElementsAre());
        } else {
            EXPECT_THAT(owner.Only("confirm|"), ElementsAre("Run KelvorInstall.exe now?"));
        }
    }
}

TEST_F(SignedUpdate, PlantedLinksInTheDownloadFolderAreRefused) {
    Publish(&*key);
    ASSERT_TRUE(server.Start(root.Path(), 17));
    TempDir outside;
    WriteFileBytes(outside.File("target"), "precious");

    // The installer's name links to a file elsewhere.
    fs::create_symlink(outside.File("target"), Downloaded());
    UpdateResult result = Await(check.CheckForUpdate());
    EXPECT_FALSE(result.downloaded);
    EXPECT_EQ(owner.LastCaption(), "Update Failed");
    EXPECT_THAT(Messages(), Contains(Downloaded() + " is a symbolic link: it is not replaced"));
    EXPECT_EQ(ReadFileBytes(outside.File("target")), "precious");

    // The signature's name links to nothing yet.
    fs::remove(Downloaded());
    fs::create_symlink(outside.File("created"), Downloaded() + ".minisig");
    owner.Events.clear();
    result = Await(check.CheckForUpdate());
    EXPECT_TRUE(result.downloaded);
    EXPECT_FALSE(result.verified);
    EXPECT_EQ(owner.LastCaption(), "Update Failed");
    EXPECT_THAT(Messages(),
                Contains(Downloaded() + ".minisig is a symbolic link: it is not replaced"));
    EXPECT_FALSE(fs::exists(outside.File("created")));
    EXPECT_THAT(owner.Only("confirm|"), ElementsAre());
}

TEST_F(SignedUpdate, AnotherNameInTheSaveDialogIsAskedFor) {
    Publish(&*key);
    WriteFileBytes(Served("Other.bin"), "other release");
    ASSERT_TRUE(key->Sign(Served("Other.bin"), false, "file:Other.bin build:17"));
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

TEST_F(BrokenServer, OversizedDownloadsAreRefusedBeforeTheyAreRead) {
    struct Case {
        const char* name;
        std::vector<ScriptedUpdateServer::Answer> answers; // the bytes announced never come
        std::vector<std::string> messages;                 // the last ones
    } cases[] = {
        {"an installer of a terabyte",
         {{kUpdate}, {"FNF\r\n"}, {"YES\r\n1099511627776\r\n", false}},
         {"KelvorInstall.exe is too large: 1024.00 GB announced, at most 1.00 GB allowed",
          "Updating finished"}},
        {"a signature of 64 MB",
         {{kUpdate}, {"FNF\r\n"}, {"YES\r\n4\r\nabcd"}, {"YES\r\n67108864\r\n", false}},
         {"KelvorInstall.exe.minisig is too large: 64.00 MB announced, at most 16.00 KB allowed",
          "The signature of KelvorInstall.exe did not verify: there is no signature",
          "Updating finished"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedUpdateServer scripted(c.answers);
        check.Server.Port = scripted.Port();
        check.Server.ReadTimeout = 300;
        owner.Events.clear();
        const UpdateResult result = Await(check.CheckForUpdate());
        EXPECT_TRUE(result.finished);
        EXPECT_FALSE(result.verified);
        EXPECT_THAT(owner.Only("error|"), ElementsAre());
        EXPECT_EQ(owner.LastCaption(), "Update Failed");
        const std::vector<std::string> messages = Messages();
        ASSERT_GE(messages.size(), c.messages.size());
        EXPECT_EQ(std::vector<std::string>(messages.end() - c.messages.size(), messages.end()),
                  c.messages);
    }
    EXPECT_FALSE(fs::exists(downloads.File("KelvorInstall.exe.minisig")));
}

TEST_F(BrokenServer, ImproperAnswersAreToldApartFromNoUpdate) {
    struct Case {
        const char* name;
        std::vector<ScriptedUpdateServer::Answer> answers;
        bool answered;
    } cases[] = {
        {"a build and a day", {{"YES\r\n16\r\n"}, {"YES\r\n36000\r\n"}}, true},
        {"not found twice", {{"FNF\r\n"}, {"FNF\r\n"}}, true},
        {"HDR", {{"HDR\r\n"}, {"HDR\r\n"}}, false},
        {"ERR", {{"ERR\r\n"}, {"ERR\r\n"}}, false},
        {"UCM", {{"UCM\r\n"}, {"UCM\r\n"}}, false},
        {"garbage", {{"<html>\r\n"}, {"<html>\r\n"}}, false},
        {"a value that is no number", {{"YES\r\nabc\r\n"}, {"FNF\r\n"}}, false},
        {"one of two", {{"FNF\r\n"}, {"ERR\r\n"}}, false},
        {"silence", {{"", false}, {"", false}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedUpdateServer scripted(c.answers);
        check.Server.Port = scripted.Port();
        check.Server.ReadTimeout = 200;
        owner.Events.clear();
        const UpdateResult result = Await(check.CheckForUpdate());
        EXPECT_TRUE(result.finished);
        EXPECT_FALSE(result.updateFound);
        EXPECT_EQ(result.answered, c.answered);
        EXPECT_EQ(owner.LastCaption(), "No Updates Available"); // the window's text stays
    }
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
    auto running = std::make_unique<UpdateCheck>(*lonely, ProgramContext{});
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
