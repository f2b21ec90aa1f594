// The autostart entry: TQor_registry on XDG autostart folders of a temporary home.
#include "config/Qor_registry.h"

#include "common/Error.h"
#include "support/TestSupport.h"

#include "ConfigTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using testing::HasSubstr;

namespace {

class Autostart : public testing::Test {
protected:
    Autostart() {
        fs::create_directories(Machine());
        fs::create_directories(User());
        WriteFileBytes(Program(), "#!/bin/sh\n");
    }

    std::string Machine() const { return home.File("etc-xdg"); }
    std::string User() const { return home.File("config"); }
    std::string MachineEntry() const { return Machine() + "/autostart/Kelvor.desktop"; }
    std::string UserEntry() const { return User() + "/autostart/Kelvor.desktop"; }
    std::string Program() const { return home.File("kelvor"); }

    TempDir home;
    ScopedEnv dirs{"XDG_CONFIG_DIRS", Machine() + ":/etc/xdg"};
    ScopedEnv config{"XDG_CONFIG_HOME", User()};
    TQor_registry registry;
};

TEST_F(Autostart, AddRemoveAndRemoveAgain) {
    EXPECT_EQ(registry.Version(), "r1.10/support@kelvor.example");
    EXPECT_EQ(registry.Root, troottype::_HKEY_CURRENT_USER);
    EXPECT_EQ(registry.Access, taccesstype::as_all);

    // The machine-wide place first, whatever Root says.
    ASSERT_TRUE(registry.AddToRun("Kelvor", Program()));
    EXPECT_EQ(ReadFileBytes(MachineEntry()), "[Desktop Entry]\n"
                                             "Type=Application\n"
                                             "Name=Kelvor\n"
                                             "Exec=\"" +
                                                 Program() + "\"\n");
    EXPECT_FALSE(fs::exists(UserEntry()));
    // Written again at the next start: still one entry.
    ASSERT_TRUE(registry.AddToRun("Kelvor", Program()));
    EXPECT_EQ(
        std::distance(fs::directory_iterator(Machine() + "/autostart"), fs::directory_iterator()),
        1);

    EXPECT_TRUE(registry.RemoveFromRun("Kelvor"));
    EXPECT_FALSE(fs::exists(MachineEntry()));
    EXPECT_FALSE(registry.RemoveFromRun("Kelvor"));

    // An entry in both places goes from both.
    WriteFileBytes(MachineEntry(), "x");
    WriteFileBytes(UserEntry(), "x");
    EXPECT_TRUE(registry.RemoveFromRun("Kelvor"));
    EXPECT_FALSE(fs::exists(MachineEntry()));
    EXPECT_FALSE(fs::exists(UserEntry()));
}

TEST_F(Autostart, NothingIsWrittenForAProgramThatDoesNotExist) {
    EXPECT_FALSE(registry.AddToRun("Kelvor", home.File("missing")));
    EXPECT_FALSE(registry.AddToRun("Kelvor", home.Path()));  // a folder is no program
    EXPECT_FALSE(registry.AddToRun("../Kelvor", Program())); // no file name of its own
    EXPECT_TRUE(fs::is_empty(Machine()));
    EXPECT_TRUE(fs::is_empty(User()));
}

TEST_F(Autostart, TheExecKeyNamesExactlyTheProgram) {
    struct Case {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/opt/kelvor/kelvor", "Exec=\"/opt/kelvor/kelvor\"\n"},
        {"/opt/my apps/kelvor", "Exec=\"/opt/my apps/kelvor\"\n"},
        {"/opt/a\"b/k", "Exec=\"/opt/a\\\\\"b/k\"\n"},
        {"/opt/$HOME `id`/k", "Exec=\"/opt/\\\\$HOME \\\\`id\\\\`/k\"\n"},
        {"/opt/back\\slash/k", "Exec=\"/opt/back\\\\\\\\slash/k\"\n"},
        {"/opt/100%/k", "Exec=\"/opt/100%%/k\"\n"},
        {"/opt/new\nline/k", "Exec=\"/opt/new\\nline/k\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_THAT(XdgAutostart::DesktopEntry("Kelvor", c.path), HasSubstr(c.exec));
    }
}

// A desktop session's own launcher starts the entry, and the program it runs sees its path.
TEST_F(Autostart, TheDesktopLauncherStartsThatProgram) {
    KELVOR_REQUIRE_PROGRAM(gio, "gio");
    const std::string folder = home.File("my apps \"quoted\" $HOME `id` back\\slash");
    fs::create_directories(folder);
    const std::string program = folder + "/kelvor";
    const std::string marker = home.File("started");
    WriteFileBytes(program, "#!/bin/sh\nprintf '%s' \"$0\" > '" + marker + "'\n");
    fs::permissions(program, fs::perms::owner_all);

    ASSERT_TRUE(registry.AddToRun("Kelvor", program));
    const RunResult launched = RunProgram(gio, {"launch", MachineEntry()});
    ASSERT_EQ(launched.exitCode, 0) << launched.err;
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(marker) && !ReadFileBytes(marker).empty(); }));
    EXPECT_EQ(ReadFileBytes(marker), program);
}

TEST_F(Autostart, ARefusedMachineWidePlaceFallsBackToTheUsersFolder) {
    // A file where the machine-wide folder should be.
    {
        ScopedEnv blocked("XDG_CONFIG_DIRS", Program());
        ASSERT_TRUE(registry.AddToRun("Kelvor", Program()));
        EXPECT_TRUE(fs::exists(UserEntry()));
        EXPECT_TRUE(registry.RemoveFromRun("Kelvor"));
        EXPECT_FALSE(fs::exists(UserEntry()));
    }
    // A read-only machine-wide folder, without the right to override modes.
    fs::create_directories(Machine() + "/autostart");
    fs::permissions(Machine() + "/autostart", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(RunInChild([&] {
                  DropFileRights();
                  return registry.AddToRun("Kelvor", Program()) ? 1 : 0;
              }),
              1);
    EXPECT_TRUE(fs::exists(UserEntry()));
    EXPECT_FALSE(fs::exists(MachineEntry()));

    // Neither place takes it: false, nothing written.
    fs::remove(UserEntry());
    fs::permissions(User() + "/autostart", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(RunInChild([&] {
                  DropFileRights();
                  return registry.AddToRun("Kelvor", Program()) ? 1 : 0;
              }),
              0);
    EXPECT_TRUE(fs::is_empty(User() + "/autostart"));
    EXPECT_TRUE(fs::is_empty(Machine() + "/autostart"));
}

TEST_F(Autostart, AFailingWriteRaisesTheSetDataError) {
    EXPECT_EQ(RunInChild([&] {
                  LimitFileSize(10);
                  try {
                      registry.AddToRun("Kelvor", Program());
                  } catch (const KelvorError& e) {
                      return std::string(e.what()) == "Failed to set data for 'Kelvor'" ? 1 : 2;
                  }
                  return 0;
              }),
              1);
    EXPECT_TRUE(fs::is_empty(Machine() + "/autostart"));
    EXPECT_TRUE(fs::is_empty(User()));
}

} // namespace
