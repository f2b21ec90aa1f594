// Where the program keeps its files, and the folders it will not use: owned by someone else,
// or writable by a group or by every user.
#include "platform/ProgramFolder.h"

#include "common/Error.h"
#include "config/ConfigTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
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

} // namespace
