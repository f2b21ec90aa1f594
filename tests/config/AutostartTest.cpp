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
        {"/opt/100%/k", "Exec=env \"/opt/100%%/k\"\n"},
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
    for (const char* name : {"my apps \"quoted\" $HOME `id` back\\slash", "100% sure %f %%"}) {
        SCOPED_TRACE(name);
        const std::string folder = home.File(name);
        fs::create_directories(folder);
        const std::string program = folder + "/kelvor";
        const std::string marker = home.File("started");
        fs::remove(marker);
        WriteFileBytes(program, "#!/bin/sh\nprintf '%s' \"$0\" > '" + marker + "'\n");
        fs::permissions(program, fs::perms::owner_all);

        ASSERT_TRUE(registry.AddToRun("Kelvor", program));
        const RunResult launched = RunProgram(gio, {"launch", MachineEntry()});
        ASSERT_EQ(launched.exitCode, 0) << launched.err;
        ASSERT_TRUE(
            WaitUntil([&] { return fs::exists(marker) && !ReadFileBytes(marker).empty(); }));
        EXPECT_EQ(ReadFileBytes(marker), program);
    }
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

// A user who may not remove the machine-wide entry hides it from his own session.
TEST_F(Autostart, UntickingAsAUserHidesTheMachineWideEntry) {
    ASSERT_TRUE(registry.AddToRun("Kelvor", Program()));
    const std::string machineEntry = ReadFileBytes(MachineEntry());
    fs::permissions(Machine() + "/autostart", fs::perms::owner_read | fs::perms::owner_exec);
    const std::string hidden = "[Desktop Entry]\n"
                               "Type=Application\n"
                               "Name=Kelvor\n"
                               "Hidden=true\n";
    // Each step as the user, without the rights to override file modes: 1 when it said true.
    auto asUser = [&](const std::function<bool()>& step) {
        return RunInChild([&] {
            DropFileRights();
            return step() ? 1 : 0;
        });
    };

    EXPECT_EQ(asUser([&] { return registry.RemoveFromRun("Kelvor"); }), 1);
    EXPECT_EQ(ReadFileBytes(UserEntry()), hidden);
    EXPECT_EQ(ReadFileBytes(MachineEntry()), machineEntry);
    // Unticking again changes nothing.
    EXPECT_EQ(asUser([&] { return registry.RemoveFromRun("Kelvor"); }), 0);
    EXPECT_EQ(ReadFileBytes(UserEntry()), hidden);

    // Ticking the box again replaces the hiding entry by the user's own.
    EXPECT_EQ(asUser([&] { return registry.AddToRun("Kelvor", Program()); }), 1);
    EXPECT_EQ(ReadFileBytes(UserEntry()), XdgAutostart::DesktopEntry("Kelvor", Program()));

    // Where the machine-wide entry is written, a user's entry would stand in for it: it goes.
    fs::permissions(Machine() + "/autostart", fs::perms::owner_all);
    WriteFileBytes(UserEntry(), hidden);
    ASSERT_TRUE(registry.AddToRun("Kelvor", Program()));
    EXPECT_FALSE(fs::exists(UserEntry()));
    EXPECT_TRUE(registry.RemoveFromRun("Kelvor"));
    EXPECT_FALSE(fs::exists(MachineEntry()));
    EXPECT_FALSE(fs::exists(UserEntry()));
}

} // namespace
