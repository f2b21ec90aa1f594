// Where the program keeps its files, and the folders it will not use: owned by someone else,
// or writable by a group or by every user; an installed copy's folder under /usr.
#include "platform/ProgramFolder.h"

#include "common/Error.h"
#include "config/ConfigTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

constexpr uid_t kOtherUser = 4321;

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// A folder made with exactly this mode and owner.
std::string MakeFolder(const std::string& path, fs::perms mode, uid_t owner = geteuid()) {
    fs::create_directories(path);
    fs::permissions(path, mode);
    EXPECT_EQ(chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0);
    return path;
}

std::string RefusalOf(const std::string& executable) {
    try {
        ChooseProgramFolder(executable);
    } catch (const KelvorError& e) {
        return e.what();
    }
    return "(not refused)";
}

class ProgramFolderRules : public testing::Test {
protected:
    std::string Config() const { return root.File("config/kelvor"); }

    TempDir root;
    ScopedEnv kelvorHome{"KELVOR_HOME", std::nullopt};
    ScopedEnv config{"XDG_CONFIG_HOME", root.File("config")};
    ScopedEnv home{"HOME", root.File("home")};
    ScopedEnv runtime{"XDG_RUNTIME_DIR", root.File("run")};
};

TEST_F(ProgramFolderRules, AnExecutablesFolderOthersCouldChangeIsPassedOver) {
    const fs::perms all = fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all;
    const fs::perms usual = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec;
    struct Case {
        const char* name;
        fs::perms mode;
        uid_t owner;
        const char* reason; // null: the folder is used
    } cases[] = {
        {"the user's, 0755", usual, geteuid(), nullptr},
        {"root's, 0700", fs::perms::owner_all, 0, nullptr},
        {"group-writable", usual | fs::perms::group_write, geteuid(), "its group may write to it"},
        {"world-writable", all, geteuid(), "every user may write to it"},
        {"world-writable with the sticky bit", all | fs::perms::sticky_bit, geteuid(),
         "every user may write to it"},
        {"another user's", usual, kOtherUser, "it belongs to another user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = MakeFolder(root.File(c.name), c.mode, c.owner);
        const ProgramFolderChoice choice = ChooseProgramFolder(folder + "/kelvor");
        if (!c.reason) {
            EXPECT_EQ(choice.folder, folder);
            EXPECT_EQ(choice.passedOver, "");
            continue;
        }
        EXPECT_EQ(choice.folder, Config());
        EXPECT_EQ(choice.passedOver, "The program's folder " + folder +
                                         " is not used for the settings: " + c.reason + ". Using " +
                                         Config() + ".");
    }
}

TEST_F(ProgramFolderRules, AKelvorHomeOthersCouldChangeIsRefused) {
    const std::string exe = MakeFolder(root.File("bin"), fs::perms::owner_all) + "/kelvor";
    const std::string own = MakeFolder(root.File("own"), fs::perms::owner_all);
    {
        ScopedEnv named("KELVOR_HOME", own + "/");
        const ProgramFolderChoice choice = ChooseProgramFolder(exe);
        EXPECT_EQ(choice.folder, own);
        EXPECT_EQ(choice.passedOver, "");
    }
    const std::string shared =
        MakeFolder(root.File("shared"), fs::perms::owner_all | fs::perms::group_all);
    {
        ScopedEnv named("KELVOR_HOME", shared);
        EXPECT_EQ(RefusalOf(exe), "KELVOR_HOME names " + shared +
                                      ", which is not used: its group may write to it.");
    }
    const std::string others = MakeFolder(root.File("others"), fs::perms::owner_all, kOtherUser);
    {
        ScopedEnv named("KELVOR_HOME", others);
        EXPECT_EQ(RefusalOf(exe), "KELVOR_HOME names " + others +
                                      ", which is not used: it belongs to another user.");
    }
}

TEST_F(ProgramFolderRules, TheUsersFolderAndWithoutAHomeTheSessionsRuntimeFolder) {
    // No executable folder to use: the XDG configuration folder, made for the user alone.
    EXPECT_EQ(ChooseProgramFolder("").folder, Config());
    EXPECT_EQ(ModeOf(Config()), 0700u);
    {
        ScopedEnv noConfig("XDG_CONFIG_HOME", std::nullopt);
        EXPECT_EQ(ChooseProgramFolder("").folder, root.File("home/.config/kelvor"));
    }

    // Neither HOME nor XDG_CONFIG_HOME: the session's runtime folder, never a shared one.
    ScopedEnv noConfig("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv noHome("HOME", std::nullopt);
    MakeFolder(root.File("run"), fs::perms::owner_all);
    EXPECT_EQ(ChooseProgramFolder("").folder, root.File("run/kelvor"));
    EXPECT_EQ(ModeOf(root.File("run/kelvor")), 0700u);
    // Made first by someone else, or opened to others: refused.
    fs::permissions(root.File("run/kelvor"), fs::perms::all);
    EXPECT_EQ(RefusalOf(""), "The folder " + root.File("run/kelvor") +
                                 " is not used for the settings: every user may write to it.");
    MakeFolder(root.File("run/kelvor"), fs::perms::owner_all, kOtherUser);
    EXPECT_EQ(RefusalOf(""), "The folder " + root.File("run/kelvor") +
                                 " is not used for the settings: it belongs to another user.");
    // Nothing names a folder at all.
    ScopedEnv noRuntime("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_EQ(RefusalOf(""), "No folder for the settings: none of KELVOR_HOME, XDG_CONFIG_HOME, "
                             "HOME and XDG_RUNTIME_DIR is set.");
}

// A folder under /usr/local, as a copy unpacked there by hand would have; removed at the end.
class SystemTempDir {
public:
    SystemTempDir() {
        std::string pattern = "/usr/local/kelvor-test-XXXXXX";
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp under /usr/local failed");
        FPath = pattern;
        fs::permissions(FPath, fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
    }
    ~SystemTempDir() {
        std::error_code ec;
        fs::remove_all(FPath, ec);
    }
    SystemTempDir(const SystemTempDir&) = delete;
    SystemTempDir& operator=(const SystemTempDir&) = delete;
    std::string File(const std::string& name) const { return FPath + "/" + name; }

private:
    std::string FPath;
};

// The executable's folder holds the files only for a portable copy: one outside /usr, or one
// under /usr that already keeps its settings or server list there. An installed copy keeps
// them in the user's folder, also when root runs it from a folder it may write to.
TEST_F(ProgramFolderRules, AnInstalledCopyKeepsItsFilesInTheUsersFolder) {
    ASSERT_EQ(geteuid(), 0u) << "the system folders are writable for root only";
    SystemTempDir usr;
    const fs::perms usual = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec;
    const std::string home = MakeFolder(root.File("home-named"), fs::perms::owner_all);
    enum class Used { ExecutablesFolder, UsersFolder, KelvorHome };
    struct Case {
        const char* name;
        std::string folder;
        const char* file; // made in the folder first, when not null
        bool kelvorHome;
        Used used;
    } cases[] = {
        {"a portable folder", MakeFolder(root.File("portable"), usual), nullptr, false,
         Used::ExecutablesFolder},
        {"a folder named usr outside /usr", MakeFolder(root.File("usr/bin"), usual), nullptr, false,
         Used::ExecutablesFolder},
        {"a portable folder under /usr with Kelvor.INI", MakeFolder(usr.File("with-ini"), usual),
         "Kelvor.INI", false, Used::ExecutablesFolder},
        {"a portable folder under /usr with TimeServers.Lst",
         MakeFolder(usr.File("with-list"), usual), "TimeServers.Lst", false,
         Used::ExecutablesFolder},
        {"a folder under /usr with only the list's backup", MakeFolder(usr.File("with-bak"), usual),
         "TimeServers.Bak", false, Used::UsersFolder},
        {"a folder under /usr without files", MakeFolder(usr.File("empty"), usual), nullptr, false,
         Used::UsersFolder},
        {"/usr/bin, run by root", "/usr/bin", nullptr, false, Used::UsersFolder},
        {"/usr/local/bin, run by root", "/usr/local/bin", nullptr, false, Used::UsersFolder},
        {"/usr/bin with KELVOR_HOME", "/usr/bin", nullptr, true, Used::KelvorHome},
        {"a portable folder with Kelvor.INI and KELVOR_HOME",
         MakeFolder(root.File("portable-named"), usual), "Kelvor.INI", true, Used::KelvorHome},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.file)
            WriteFileBytes(c.folder + "/" + c.file, "");
        std::optional<ScopedEnv> named;
        if (c.kelvorHome)
            named.emplace("KELVOR_HOME", home);
        const ProgramFolderChoice choice = ChooseProgramFolder(c.folder + "/kelvor");
        switch (c.used) {
        case Used::ExecutablesFolder:
            EXPECT_EQ(choice.folder, c.folder);
            break;
        case Used::UsersFolder:
            EXPECT_EQ(choice.folder, Config());
            break;
        case Used::KelvorHome:
            EXPECT_EQ(choice.folder, home);
            break;
        }
        // An installed copy's folder is not reported as passed over: nothing is wrong with it.
        EXPECT_EQ(choice.passedOver, "");
    }
}

} // namespace
