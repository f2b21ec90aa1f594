// kelvor-cli sync without hosts: the server list file of the program folder, in sorted order.
// Each test runs in a private network, so no query leaves this machine.
#include "common/Defaults.h"
#include "common/TextOrder.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

// Stands outside the anonymous namespace, so it keeps external linkage and can be found by this
// name from outside this file. It answers true for every test here.
bool KelvorTestWantsPrivateNetwork() {
    return true;
}

namespace {

// The hosts of the "Trying server (n/count): host" lines of the first pass.
std::vector<std::string> FirstPass(const std::string& out) {
    std::vector<std::string> hosts;
    // Group 1 is n and group 3 is the host up to the line feed. A host line without a final line
    // feed is not matched, and a carriage return before the line feed would stay in the host.
    const std::regex line("Trying server \\((\\d+)/(\\d+)\\): ([^\n]*)\n");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
         ++it) {
        if (std::stoi((*it)[1]) <= static_cast<int>(hosts.size()))
            break;
        hosts.push_back((*it)[3]);
    }
    return hosts;
}

namespace fs = std::filesystem;

// kelvor-cli copied into a folder of its own with that mode, so that the executable's folder
// can be one others may write to.
std::string CopyOfTheProgram(const std::string& folder, fs::perms mode) {
    // copy_file fails when the folder already holds a kelvor-cli, so this is called once per
    // folder.
    fs::create_directories(folder);
    fs::copy_file(BuiltProgram("kelvor-cli"), folder + "/kelvor-cli");
    fs::permissions(folder, mode);
    return folder + "/kelvor-cli";
}

// sync --dry-run of that program, with these variables unset and those set.
RunResult SyncWith(const std::string& program, const std::vector<std::string>& unset,
                   const std::map<std::string, std::string>& set) {
    // The env utility runs the program. Each "-u name" pair removes that variable from the
    // environment env starts with. The map, with TZ forced to UTC over any TZ in set, is what
    // RunProgram hands to env.
    std::vector<std::string> args;
    for (const std::string& name : unset) {
        args.push_back("-u");
        args.push_back(name);
    }
    args.push_back(program);
    args.push_back("sync");
    args.push_back("--dry-run");
    std::map<std::string, std::string> env = set;
    env["TZ"] = "UTC";
    return RunProgram(FindProgram("env"), args, env);
}

// Runs the built program where it lies, with KELVOR_HOME naming the test's folder, where the list
// file is looked for.
RunResult SyncWithHome(const TempDir& home) {
    return RunProgram(BuiltProgram("kelvor-cli"), {"sync", "--dry-run"},
                      {{"KELVOR_HOME", home.Path()}, {"TZ", "UTC"}});
}

TEST(CliServerList, WalksTheListFileInSortedOrder) {
    TempDir home;
    WriteFileBytes(home.File("TimeServers.Lst"), "zeta.invalid\r\n127.0.0.3\nAlpha.invalid");
    const RunResult r = SyncWithHome(home);
    // Exit code 1: none of these hosts gives a time in the private network.
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_THAT(FirstPass(r.out),
                testing::ElementsAre("127.0.0.3", "Alpha.invalid", "zeta.invalid"))
        << r.out;
    // The third host is followed at once by the first retry line. This shows the pass held exactly
    // the three entries, and the host was printed without the CR that ended it in the file.
    EXPECT_THAT(r.out, testing::HasSubstr("Trying server (3/3): zeta.invalid\nRetry list (1/5)\n"));
}

TEST(CliServerList, WalksTheDefaultsWithoutAListFile) {
    TempDir home;
    // Sorted the same case-blind way as the program's walk, so any order of kDefaultTimeServers in
    // the source compares equal.
    std::vector<std::string> defaults(kDefaultTimeServers.begin(), kDefaultTimeServers.end());
    SortNoCase(defaults);
    const RunResult r = SyncWithHome(home);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(FirstPass(r.out), defaults) << r.out;
    EXPECT_EQ(defaults.front(), "0.pool.ntp.org");
}

TEST(CliServerList, AnEmptyListFileIsAnEmptyList) {
    TempDir home;
    // An empty file is taken as an empty list; it is not replaced by the defaults of the test
    // before.
    WriteFileBytes(home.File("TimeServers.Lst"), "");
    const RunResult r = SyncWithHome(home);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_THAT(r.out, testing::HasSubstr("No servers defined.")) << r.out;
}

TEST(CliServerList, AnExecutablesFolderOthersMayWriteIsPassedOverWithOneLine) {
    TempDir root;
    const std::string folder = root.File("bin");
    // Folder mode 0775: owner and group may write, others may only read and enter. The group's
    // write bit alone is what makes the program pass the folder over.
    const std::string program =
        CopyOfTheProgram(folder, fs::perms::owner_all | fs::perms::group_all |
                                     fs::perms::others_read | fs::perms::others_exec);
    WriteFileBytes(folder + "/TimeServers.Lst", "planted.invalid\r\n");
    fs::create_directories(root.File("config/kelvor"));
    WriteFileBytes(root.File("config/kelvor/TimeServers.Lst"), "mine.invalid\r\n");

    // KELVOR_HOME is unset, so the program's own folder is the first candidate. XDG_CONFIG_HOME
    // points to the fallback that holds mine.invalid.
    const RunResult r =
        SyncWith(program, {"KELVOR_HOME"}, {{"XDG_CONFIG_HOME", root.File("config")}});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_THAT(FirstPass(r.out), testing::ElementsAre("mine.invalid")) << r.out;
    // Exactly one line on stderr, naming both the refused folder and the one used instead.
    // planted.invalid never enters the pass.
    EXPECT_EQ(r.err, "kelvor-cli: The program's folder " + folder +
                         " is not used for the settings: its group may write to it. Using " +
                         root.File("config/kelvor") + ".\n");
}

TEST(CliServerList, WithoutAHomeTheSessionsRuntimeFolderNeverASharedOne) {
    TempDir root;
    const std::string program =
        CopyOfTheProgram(root.File("bin"), fs::perms::owner_all | fs::perms::group_all);
    fs::create_directories(root.File("run/kelvor"));
    fs::permissions(root.File("run"), fs::perms::owner_all);
    fs::permissions(root.File("run/kelvor"), fs::perms::owner_all);
    WriteFileBytes(root.File("run/kelvor/TimeServers.Lst"), "mine.invalid\r\n");
    // With none of these set, XDG_RUNTIME_DIR is the only place left for the settings.
    const std::vector<std::string> noHome = {"KELVOR_HOME", "HOME", "XDG_CONFIG_HOME"};

    RunResult r = SyncWith(program, noHome, {{"XDG_RUNTIME_DIR", root.File("run")}});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_THAT(FirstPass(r.out), testing::ElementsAre("mine.invalid")) << r.out;

    // A folder another user could have made first is refused, and so is no folder at all.
    fs::permissions(root.File("run/kelvor"), fs::perms::all);
    // run/kelvor is now 0777. The program refuses it and stops before trying any server, so stdout
    // stays empty.
    r = SyncWith(program, noHome, {{"XDG_RUNTIME_DIR", root.File("run")}});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, testing::HasSubstr("kelvor-cli: The folder " + root.File("run/kelvor") +
                                          " is not used for the settings: every user may write "
                                          "to it.\n"));
    // With the runtime folder unset too, no candidate is left and the program stops with the
    // message below.
    r = SyncWith(program, {"KELVOR_HOME", "HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}, {});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, testing::HasSubstr("No folder for the settings"));
}

// Only the commands that read its files look for the program folder: sync with hosts and query
// run where there is none, as the packaged service does.
TEST(CliServerList, CommandsGivenTheirHostsNeedNoFolder) {
    TempDir root;
    const std::string program =
        CopyOfTheProgram(root.File("bin"), fs::perms::owner_all | fs::perms::group_all);
    const std::vector<std::string> noFolder = {"KELVOR_HOME", "HOME", "XDG_CONFIG_HOME",
                                               "XDG_RUNTIME_DIR"};
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"sync", "--dry-run", "127.0.0.1"}, {"query", "127.0.0.1"}}) {
        SCOPED_TRACE(command.front());
        std::vector<std::string> args;
        for (const std::string& name : noFolder) {
            args.push_back("-u");
            args.push_back(name);
        }
        args.push_back(program);
        args.insert(args.end(), command.begin(), command.end());
        const RunResult r = RunProgram(FindProgram("env"), args, {{"TZ", "UTC"}});
        EXPECT_THAT(r.out, testing::HasSubstr("127.0.0.1")) << r.err;
        // No line on stderr may speak of a folder, since these commands must not look for one.
        EXPECT_THAT(r.err, testing::Not(testing::HasSubstr("folder"))) << r.err;
    }
}

TEST(CliServerList, AKelvorHomeOthersMayWriteIsRefused) {
    TempDir home;
    fs::permissions(home.Path(), fs::perms::all);
    WriteFileBytes(home.File("TimeServers.Lst"), "planted.invalid\r\n");
    const RunResult r = SyncWithHome(home);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kelvor-cli: KELVOR_HOME names " + home.Path() +
                         ", which is not used: every user may write to it.\n");
}

TEST(CliServerList, EntriesHoldingANulByteAreLeftOutWithAMessage) {
    TempDir home;
    // The length 15 keeps the NUL: a.invalid (9) plus CR LF (2), then b, NUL and CR LF (4).
    WriteFileBytes(home.File("TimeServers.Lst"), std::string("a.invalid\r\nb\0\r\n", 15));
    const RunResult r = SyncWithHome(home);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_THAT(FirstPass(r.out), testing::ElementsAre("a.invalid")) << r.out;
    // The NUL shows as a backslash and 0 inside the quoted entry, and one entry takes the singular
    // form.
    EXPECT_EQ(r.err, "kelvor-cli: Left out of " + home.File("TimeServers.Lst") +
                         ": 1 entry holds a NUL byte: \"b\\0\".\n");
}

} // namespace
