// kelvor-cli serve as the packaged unit runs it, where no systemd runs: as a user of its own with
// the unit's one capability, under the unit's system-call filter and its other seccomp
// restrictions (sandbox-run builds them as systemd does), on port 37 of a private network. What
// only systemd itself can apply (DynamicUser=, ProtectSystem= and the other mount and /proc
// settings) is checked offline, by systemd-analyze, in CI.
#include "platform/Clock.h"
#include "support/TestSupport.h"
#include "support/TimeClients.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

bool KelvorTestWantsPrivateNetwork() {
    return true;
}

namespace fs = std::filesystem;

namespace {

// A user and group that exist nowhere, as systemd's dynamic users.
constexpr const char* kServiceUser = "61234";
// The simulated clock runs a day and seven seconds ahead: an answer from the real clock fails.
constexpr double kOffset = 86400 + 7;

using UnitSettings = std::multimap<std::string, std::string>;

// The [Service] settings of a unit file; a key given more than once keeps each value.
UnitSettings ServiceSettings(const std::string& unitFile) {
    UnitSettings settings;
    std::istringstream in(ReadFileBytes(unitFile));
    std::string line, section;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line[0] == '[') {
            section = line;
        } else if (const auto eq = line.find('='); section == "[Service]" && eq != line.npos) {
            settings.emplace(line.substr(0, eq), line.substr(eq + 1));
        }
    }
    return settings;
}

std::string Only(const UnitSettings& settings, const std::string& key) {
    EXPECT_EQ(settings.count(key), 1u) << key;
    const auto it = settings.find(key);
    return it == settings.end() ? std::string() : it->second;
}

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// systemd's groups of system calls ("@system-service" and the rest), as this machine's
// systemd-analyze lists them; a member may itself be a group.
std::map<std::string, std::vector<std::string>> SyscallGroups(const std::string& analyze) {
    const RunResult r = RunProgram(analyze, {"syscall-filter", "--no-pager"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::map<std::string, std::vector<std::string>> groups;
    std::istringstream in(r.out);
    std::string line, group;
    while (std::getline(in, line)) {
        const std::vector<std::string> words = Words(line);
        if (words.empty() || words[0][0] == '#')
            continue;
        if (line[0] == '@')
            group = words[0];
        else if (!group.empty())
            groups[group].push_back(words[0]);
    }
    return groups;
}

void Expand(const std::map<std::string, std::vector<std::string>>& groups, const std::string& name,
            std::set<std::string>& into) {
    if (name[0] != '@') {
        into.insert(name);
        return;
    }
    const auto it = groups.find(name);
    ASSERT_NE(it, groups.end()) << "unknown group " << name;
    for (const std::string& member : it->second)
        Expand(groups, member, into);
}

// The calls the unit's SystemCallFilter= lines allow: the first line makes an allow-list, to
// which systemd adds @default; a later line starting with "~" takes its calls away again.
std::set<std::string>
AllowedSyscalls(const UnitSettings& unit,
                const std::map<std::string, std::vector<std::string>>& groups) {
    std::set<std::string> allowed;
    Expand(groups, "@default", allowed);
    const auto [first, last] = unit.equal_range("SystemCallFilter");
    EXPECT_NE(first, last) << "the unit has no system-call filter";
    for (auto it = first; it != last; ++it) {
        std::string list = it->second;
        const bool deny = !list.empty() && list[0] == '~';
        if (deny)
            list.erase(0, 1);
        EXPECT_TRUE(deny || it == first) << "only the first list may allow calls";
        std::set<std::string> calls;
        for (const std::string& name : Words(list))
            Expand(groups, name, calls);
        for (const std::string& call : calls) {
            if (deny)
                allowed.erase(call);
            else
                allowed.insert(call);
        }
    }
    return allowed;
}

// "CAP_NET_BIND_SERVICE" as setpriv names it: "net_bind_service".
std::string SetprivCapabilities(const std::string& unitCapabilities) {
    std::string caps = "-all";
    for (std::string cap : Words(unitCapabilities)) {
        cap = cap.substr(cap.rfind("CAP_", 0) == 0 ? 4 : 0);
        for (char& c : cap)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        caps += ",+" + cap;
    }
    return caps;
}

class ServeUnderTheUnitsSandbox : public testing::Test {
protected:
    void SetUp() override {
        KELVOR_REQUIRE_PROGRAM(analyze, "systemd-analyze");
        KELVOR_REQUIRE_PROGRAM(setpriv, "setpriv");
        setprivPath = setpriv;
        unit = ServiceSettings(std::string(KELVOR_SOURCE_DIR) +
                               "/packaging/kelvor-timeserver.service.in");
        // The service user must reach the list and the clock file.
        fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
        std::string names;
        for (const std::string& call : AllowedSyscalls(unit, SyscallGroups(analyze)))
            names += call + "\n";
        WriteFileBytes(dir.File("syscalls"), names);
        WriteFileBytes(dir.File("clock"), std::to_string(kOffset) + "\n");
        fs::permissions(dir.File("clock"), fs::perms::owner_read | fs::perms::owner_write |
                                               fs::perms::group_read | fs::perms::others_read);
    }

    // setpriv's arguments for the unit's user and capabilities, then sandbox-run's for its
    // seccomp restrictions, then the program.
    std::vector<std::string> Sandboxed(const std::vector<std::string>& program) {
        EXPECT_EQ(Only(unit, "DynamicUser"), "yes");
        EXPECT_EQ(Only(unit, "SystemCallArchitectures"), "native");
        const std::string caps = SetprivCapabilities(Only(unit, "AmbientCapabilities"));
        EXPECT_EQ(SetprivCapabilities(Only(unit, "CapabilityBoundingSet")), caps);
        std::vector<std::string> args = {
            std::string("--reuid=") + kServiceUser,
            std::string("--regid=") + kServiceUser,
            "--clear-groups",
            "--inh-caps=" + caps,
            "--ambient-caps=" + caps,
            "--bounding-set=" + caps,
            SANDBOX_RUN,
            "--syscalls",
            dir.File("syscalls"),
        };
        if (const std::string families = Only(unit, "RestrictAddressFamilies"); !families.empty())
            args.insert(args.end(), {"--address-families", families});
        const std::pair<const char*, const char*> switches[] = {
            {"MemoryDenyWriteExecute", "--memory-deny-write-execute"},
            {"LockPersonality", "--lock-personality"},
            {"RestrictNamespaces", "--restrict-namespaces"},
        };
        for (const auto& [key, option] : switches) {
            EXPECT_EQ(Only(unit, key), "yes") << key;
            args.push_back(option);
        }
        args.push_back("--");
        args.insert(args.end(), program.begin(), program.end());
        return args;
    }

    // In a sanitised build the leak check at exit would trace the process, which the filter
    // forbids as it should: it is left to the tests outside the sandbox.
    std::map<std::string, std::string> Environment() const {
        return {{"KELVOR_SIMULATED_CLOCK", dir.File("clock")},
                {"TZ", "UTC"},
                {"ASAN_OPTIONS", "detect_leaks=0"}};
    }

    TempDir dir;
    UnitSettings unit;
    std::string setprivPath;
};

// RFC 868: whole seconds since 1900, as the simulated clock reads now.
double Expected1900() {
    return RealUnixNow() + kOffset + 2208988800.0;
}

TEST_F(ServeUnderTheUnitsSandbox, AnswersOnPort37AndStopsCleanly) {
    // The unit's own command line, with this build's kelvor-cli.
    std::vector<std::string> command = Words(Only(unit, "ExecStart"));
    ASSERT_EQ(command.at(0), "@KELVOR_CLI@");
    command[0] = BuiltProgram("kelvor-cli");

    ChildProcess server;
    ASSERT_TRUE(server.Start(setprivPath, Sandboxed(command), Environment()));
    ASSERT_TRUE(
        WaitUntil([] { return AskTcp("127.0.0.1", 37).has_value(); }, std::chrono::seconds(10)))
        << server.StandardError();

    // The program runs as the service user, with the one capability and the filters in force.
    const std::string status = ReadFileBytes("/proc/" + std::to_string(server.Pid()) + "/status");
    EXPECT_THAT(status, testing::HasSubstr(std::string("\nUid:\t") + kServiceUser + "\t"));
    EXPECT_THAT(status, testing::HasSubstr("\nCapEff:\t0000000000000400\n"));
    EXPECT_THAT(status, testing::HasSubstr("\nNoNewPrivs:\t1\n"));
    EXPECT_THAT(status, testing::HasSubstr("\nSeccomp:\t2\n"));

    for (const char* address : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(address);
        const double before = Expected1900();
        const std::optional<std::string> tcp = AskTcp(address, 37);
        const std::optional<std::string> udp = AskUdp(address, 37, "x");
        const double after = Expected1900();
        for (const std::optional<std::string>& answer : {tcp, udp}) {
            ASSERT_TRUE(answer);
            ASSERT_EQ(answer->size(), 4u);
            EXPECT_GE(BigEndian32(*answer), std::floor(before) - 1);
            EXPECT_LE(BigEndian32(*answer), after + 1);
        }
    }

    // SIGTERM, as systemd stops it: the services stop and the program ends normally.
    server.Stop(std::chrono::seconds(5));
    EXPECT_EQ(server.ExitCode(), 0) << server.StandardError();
}

TEST_F(ServeUnderTheUnitsSandbox, ACallTheFilterLeavesOutEndsTheProgram) {
    // chown belongs to @privileged, which the unit takes away from @system-service.
    const std::string file = dir.File("file");
    WriteFileBytes(file, "");
    const RunResult r = RunProgram(setprivPath, Sandboxed({"/bin/chown", kServiceUser, file}));
    EXPECT_EQ(r.exitCode, -1) << "not ended by the filter: " << r.err;
}

TEST_F(ServeUnderTheUnitsSandbox, OtherAddressFamiliesAreRefused) {
    const RunResult r =
        RunProgram(setprivPath, Sandboxed({"/usr/bin/python3", "-c",
                                           "import socket\n"
                                           "socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                                           "socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)\n"
                                           "try:\n"
                                           "    socket.socket(socket.AF_NETLINK, socket.SOCK_RAW)\n"
                                           "except OSError as e:\n"
                                           "    print(e.strerror)\n"}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Address family not supported by protocol\n");
}

} // namespace
