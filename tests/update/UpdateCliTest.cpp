// kelvor-cli update against kelvor-update-server; every test process runs in its own network
// namespace, so the server has port 4995.
#include "support/TestSupport.h"

#include "UpdateTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

bool KelvorTestWantsPrivateNetwork() {
    return true;
}

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

namespace {

class UpdateCli : public testing::Test {
protected:
    void SetUp() override {
        KELVOR_REQUIRE_PROGRAM(minisign, "minisign");
        key.emplace(minisign);
        ASSERT_TRUE(key->Ok());
        // The program folder names the update key.
        WriteFileBytes(home.File("Kelvor.INI"),
                       "[general]\nupdatekey=" + key->PublicKeyLine() + "\n");
        WriteFileBytes(root.File("KelvorInstall.exe"), "#!/bin/sh\ntouch ran\n");
        ASSERT_TRUE(
            key->Sign(root.File("KelvorInstall.exe"), false, "file:KelvorInstall.exe build:17"));
        SetLastWrite(root.File("KelvorInstall.exe"), 2001, 1, 1);
    }

    RunResult Update(const std::vector<std::string>& args,
                     std::map<std::string, std::string> env = {}) {
        std::vector<std::string> all = {"update"};
        all.insert(all.end(), args.begin(), args.end());
        env["KELVOR_HOME"] = home.Path();
        return RunProgram(BuiltProgram("kelvor-cli"), all, env);
    }

    TempDir home, root, downloads;
    std::optional<SigningKey> key;
    UpdateServerPeer server;
};

TEST_F(UpdateCli, ANewerBuildIsDownloadedAndVerifiedButNeverRun) {
    ASSERT_TRUE(server.Start(root.Path(), 17));
    const RunResult r = Update({"--server", "127.0.0.1:4995", "--download", downloads.Path()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Checking updates on 127.0.0.1:4995..\n"
                                 "Build info request sent\n"
                                 "Last build available is 17\n"));
    EXPECT_THAT(r.out, HasSubstr("Update available\nDownloading KelvorInstall.exe..\n"));
    EXPECT_THAT(r.out, HasSubstr("The signature of KelvorInstall.exe is valid"));
    EXPECT_THAT(r.out, HasSubstr("Updating finished\n"));
    EXPECT_EQ(ReadFileBytes(downloads.File("KelvorInstall.exe")), "#!/bin/sh\ntouch ran\n");
    EXPECT_TRUE(fs::exists(downloads.File("KelvorInstall.exe.minisig")));
    EXPECT_FALSE(fs::exists(downloads.File("ran")));
}

TEST_F(UpdateCli, WithoutAFolderOnlyTheCheckRuns) {
    ASSERT_TRUE(server.Start(root.Path(), 17));
    // The server from the environment: the same host and port as the built-in default here.
    const RunResult r = Update({}, {{"KELVOR_UPDATE_SERVER", "127.0.0.1"}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Update available\nUpdating finished\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("Downloading")));
}

TEST_F(UpdateCli, FailuresExitWithOne) {
    // No server.
    RunResult r = Update({"--server", "127.0.0.1"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "Checking updates on 127.0.0.1:4995..\nFailed to connect\n");

    // A tampered installer.
    WriteFileBytes(root.File("KelvorInstall.exe"), "#!/bin/sh\nrm -rf ~\n");
    ASSERT_TRUE(server.Start(root.Path(), 17));
    r = Update({"--server", "127.0.0.1:4995", "--download", downloads.Path()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.out, HasSubstr("did not verify: the file does not match its signature\n"));
    EXPECT_THAT(r.out, HasSubstr("Updating finished\n"));

    // Bad usage.
    EXPECT_EQ(Update({"--server", "127.0.0.1:0"}).exitCode, 2);
    EXPECT_EQ(Update({"--bogus"}).exitCode, 2);
}

TEST_F(UpdateCli, AServerThatDidNotAnswerProperlyExitsWithOne) {
    struct Case {
        const char* name;
        std::vector<ScriptedUpdateServer::Answer> answers;
        int exitCode;
        const char* messages; // the lines after "Build info request sent"
    } cases[] = {
        {"not found twice: no update",
         {{"FNF\r\n"}, {"FNF\r\n"}},
         0,
         "File was not found on server\nFile date request sent\nFile was not found on server\n"},
        {"HDR", {{"HDR\r\n"}, {"HDR\r\n"}}, 1, "Header check failed\n"},
        {"ERR", {{"ERR\r\n"}, {"ERR\r\n"}}, 1, "Error occured while checking update\n"},
        {"UCM", {{"UCM\r\n"}, {"UCM\r\n"}}, 1, "Unknown command reply from server\n"},
        {"garbage", {{"200 OK\r\n"}, {"200 OK\r\n"}}, 1, "Unknown response from server\n"},
        {"no value", {{"YES\r\n\r\n"}, {"FNF\r\n"}}, 1, "File date request sent\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedUpdateServer scripted(c.answers);
        ChildProcess cli;
        ASSERT_TRUE(
            cli.Start(BuiltProgram("kelvor-cli"),
                      {"update", "--server", "127.0.0.1:" + std::to_string(scripted.Port())},
                      {{"KELVOR_HOME", home.Path()}}));
        ASSERT_TRUE(WaitUntil([&] { return !cli.Running(); }, std::chrono::seconds(20)));
        EXPECT_EQ(cli.ExitCode(), c.exitCode);
        const std::string out = cli.StandardOutput();
        EXPECT_THAT(out, HasSubstr("Build info request sent\n" + std::string(c.messages)));
        // The check's own words stay; the exit code and one more line tell the failure.
        EXPECT_THAT(out, HasSubstr("No update available at the moment\nUpdating finished\n"));
        if (c.exitCode == 0)
            EXPECT_EQ(cli.StandardError(), "");
        else
            EXPECT_EQ(cli.StandardError(),
                      "kelvor-cli: update: the update server did not answer as the protocol "
                      "says\n");
    }
}

TEST_F(UpdateCli, AnUnusableServerInTheEnvironmentIsBadUsage) {
    const RunResult r = Update({}, {{"KELVOR_UPDATE_SERVER", "127.0.0.1:99999"}});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr("KELVOR_UPDATE_SERVER names no update server: '127.0.0.1:99999'"));
    // --server names the server itself; the variable is not used then.
    EXPECT_EQ(Update({"--server", "127.0.0.1"}, {{"KELVOR_UPDATE_SERVER", "a b"}}).exitCode, 1);
}

TEST_F(UpdateCli, TheInstallerLimitComesFromTheSettings) {
    WriteFileBytes(home.File("Kelvor.INI"),
                   "[general]\nupdatekey=" + key->PublicKeyLine() + "\nmaxinstallermb=1\n");
    WriteFileBytes(root.File("KelvorInstall.exe"), std::string((1 << 20) + 1, 'x'));
    ASSERT_TRUE(server.Start(root.Path(), 17));
    const RunResult r = Update({"--server", "127.0.0.1", "--download", downloads.Path()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.out, HasSubstr("KelvorInstall.exe is too large: 1.00 MB announced, at most "
                                 "1.00 MB allowed\nUpdating finished\n"));
    EXPECT_FALSE(fs::exists(downloads.File("KelvorInstall.exe")));
}

} // namespace
