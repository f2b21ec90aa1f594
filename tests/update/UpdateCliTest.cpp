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
        ASSERT_TRUE(key->Sign(root.File("KelvorInstall.exe")));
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

} // namespace
