// The whole program on a real X display (Xvfb) with a system tray (trayer): it starts hidden in
// the tray, shows the state of the last sync in the tray icon, and comes back through the
// password prompt when the icon is clicked. Screenshots of the tray and of the window are kept
// in build/<preset>/screenshots.
#include "support/Peers.h"
#include "support/TestSupport.h"
#include "support/VirtualDisplay.h"

#include <QImage>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>

bool KelvorTestWantsPrivateNetwork() {
    return true;
}

namespace {

namespace fs = std::filesystem;

struct Rgb {
    int r, g, b;
};

// The first pixel of the rectangle the predicate accepts, or (-1, -1).
QPoint FindPixel(const QImage& image, const QRect& area, const std::function<bool(Rgb)>& accept) {
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (accept({c.red(), c.green(), c.blue()}))
                return {x, y};
        }
    return {-1, -1};
}

bool Magenta(Rgb c) {
    return c.r > 180 && c.g < 90 && c.b > 170;
}
bool Yellow(Rgb c) {
    return c.r > 200 && c.g > 170 && c.b < 90;
}
bool Green(Rgb c) {
    return c.g > 90 && c.r < 60 && c.b < 60;
}
bool Navy(Rgb c) {
    return c.b > 80 && c.r < 60 && c.g < 90;
}
bool Red(Rgb c) {
    return c.r > 180 && c.g < 80 && c.b < 80;
}

class OnADisplay : public testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"Xvfb", "trayer", "xdotool", "import"}) {
            if (FindProgram(program).empty()) {
                if (std::getenv("CI"))
                    FAIL() << "program missing: " << program;
                GTEST_SKIP() << "program missing: " << program;
            }
        }
        ASSERT_TRUE(display.Start());
        env = {{"DISPLAY", display.Name}};
        ASSERT_TRUE(tray.Start(FindProgram("trayer"),
                               {"--edge", "top", "--align", "right", "--widthtype", "pixel",
                                "--width", "120", "--heighttype", "pixel", "--height", "24",
                                "--transparent", "false", "--SetDockType", "false",
                                "--SetPartialStrut", "false"},
                               env));
        fs::create_directories(Screenshots());
    }

    std::string Screenshots() const { return std::string(KELVOR_BINARY_DIR) + "/screenshots"; }

    // The whole screen now.
    QImage Screen(const std::string& name = "screen.png") {
        const std::string file = home.File(name);
        RunProgram(FindProgram("import"), {"-window", "root", file}, env);
        return QImage(QString::fromStdString(file)).convertToFormat(QImage::Format_RGB32);
    }
    RunResult Xdotool(const std::vector<std::string>& args) {
        return RunProgram(FindProgram("xdotool"), args, env, std::chrono::seconds(10));
    }
    bool LogHas(const std::string& text) const {
        return ReadFileBytes(home.File("kelvor.log")).find(text) != std::string::npos;
    }

    TempDir home;
    VirtualDisplay display;
    std::map<std::string, std::string> env;
    ChildProcess tray;
    ChildProcess kelvor;
};

TEST_F(OnADisplay, HiddenInTheTrayItShowsTheSyncStateAndComesBackThroughThePassword) {
    ChronydPeer chronyd("127.0.0.1", 123);
    const bool peer = !FakeTimeLibrary().empty() && chronyd.Start("+12s");
    WriteFileBytes(home.File("Kelvor.INI"), "[general]\nminimizeonstart=1\nadmincheck=1\n"
                                            "adminpass=pw\nlogtofile=1\nlogfilename=" +
                                                home.File("kelvor.log") + "\n");
    WriteFileBytes(home.File("TimeServers.Lst"), "127.0.0.1\r\n");
    auto kelvorEnv = env;
    kelvorEnv.insert({{"KELVOR_HOME", home.Path()},
                      {"KELVOR_SIMULATED_CLOCK", home.File("clock")},
                      {"XDG_CONFIG_DIRS", home.File("xdg")},
                      {"XDG_CONFIG_HOME", home.File("config")},
                      {"LSAN_OPTIONS", "suppressions=" KELVOR_SOURCE_DIR "/tests/lsan.supp"}});
    ASSERT_TRUE(kelvor.Start(BuiltProgram("kelvor"), {}, kelvorEnv));

    // The tray shows the magenta clock until the first outcome; no window is shown.
    const QRect trayArea(680, 0, 120, 24);
    QImage screen;
    QPoint icon;
    ASSERT_TRUE(WaitUntil([&] {
        screen = Screen();
        icon = FindPixel(screen, trayArea, Magenta);
        return icon.x() >= 0;
    })) << kelvor.StandardError();
    screen.copy(trayArea).scaled(480, 96).save(QString::fromStdString(Screenshots() + "/tray-icon-start.png"));
    EXPECT_NE(Xdotool({"search", "--onlyvisible", "--name", "^Kelvor \\("}).exitCode, 0)
        << "started hidden in the tray";

    // The yellow clock after the update from the server 12 s ahead.
    if (peer) {
        ASSERT_TRUE(WaitUntil([&] { return LogHas(" Updated.\r\n"); }, std::chrono::seconds(12)));
        ASSERT_TRUE(WaitUntil([&] {
            screen = Screen();
            icon = FindPixel(screen, trayArea, Yellow);
            return icon.x() >= 0;
        }));
        screen.copy(trayArea).scaled(480, 96).save(
            QString::fromStdString(Screenshots() + "/tray-icon-updated.png"));
    }

    // A click on the icon opens the password prompt; the right password brings the window back.
    Xdotool({"mousemove", std::to_string(icon.x() + 2), std::to_string(icon.y() + 2), "click", "1"});
    ASSERT_EQ(Xdotool({"search", "--sync", "--onlyvisible", "--name", "^Enter Password \\(Kelvor\\)$"})
                  .exitCode,
              0);
    Screen().save(QString::fromStdString(Screenshots() + "/password-prompt.png"));
    Xdotool({"type", "pw"});
    Xdotool({"key", "Return"});
    ASSERT_TRUE(WaitUntil(
        [&] { return Xdotool({"search", "--onlyvisible", "--name", "^Kelvor \\("}).exitCode == 0; }));

    // The window at the top-left corner: the banner, and the last status in green.
    const QRect window(0, 0, 435, 497);
    const QRect status(8, 56, 419, 13);
    ASSERT_TRUE(WaitUntil([&] {
        screen = Screen();
        return FindPixel(screen, QRect(60, 8, 120, 24), Navy).x() >= 0 &&
               (!peer || FindPixel(screen, status, Green).x() >= 0);
    })) << "banner or status line missing";
    screen.copy(window).save(QString::fromStdString(Screenshots() + "/main-window.png"));
    EXPECT_LT(FindPixel(screen, trayArea, [](Rgb c) { return Magenta(c) || Yellow(c); }).x(), 0)
        << "the icon goes when the window comes back";

    kill(static_cast<pid_t>(kelvor.Pid()), SIGTERM);
    ASSERT_TRUE(kelvor.WaitForExit(std::chrono::seconds(10)));
    EXPECT_EQ(kelvor.ExitCode(), 0) << kelvor.StandardError();
}

TEST_F(OnADisplay, AClockThatCannotBeSetShowsUpdateFailedAndTheRedClock) {
    if (FakeTimeLibrary().empty()) {
        if (std::getenv("CI"))
            FAIL() << "libfaketime missing";
        GTEST_SKIP() << "libfaketime missing";
    }
    ChronydPeer chronyd("127.0.0.1", 123);
    ASSERT_TRUE(chronyd.Start("+12s")) << chronyd.Log();
    const std::string log = home.File("kelvor.log");
    WriteFileBytes(home.File("Kelvor.INI"),
                   "[general]\nminimizeonstart=1\nlogtofile=1\nlogfilename=" + log + "\n");
    WriteFileBytes(home.File("TimeServers.Lst"), "127.0.0.1\r\n");
    // The simulated clock's file lies on a full disk of 64 KiB, mounted in a private mount
    // namespace that only the program sees.
    const std::string disk = home.File("disk");
    fs::create_directory(disk);
    auto kelvorEnv = env;
    kelvorEnv.insert({{"KELVOR_HOME", home.Path()},
                      {"KELVOR_SIMULATED_CLOCK", disk + "/clock"},
                      {"XDG_CONFIG_DIRS", home.File("xdg")},
                      {"XDG_CONFIG_HOME", home.File("config")},
                      {"LSAN_OPTIONS", "suppressions=" KELVOR_SOURCE_DIR "/tests/lsan.supp"}});
    ASSERT_TRUE(
        kelvor.Start(FindProgram("unshare"),
                     {"-m", "sh", "-c",
                      "mount -t tmpfs -o size=64k tmpfs \"$1\" && echo 0 > \"$1/clock\" "
                      "&& { dd if=/dev/zero of=\"$1/fill\" bs=4k 2>/dev/null; exec \"$2\"; }",
                      "sh", disk, BuiltProgram("kelvor")},
                     kelvorEnv));

    ASSERT_TRUE(WaitUntil([&] { return LogHas(" Update failed: No space left on device\r\n"); },
                          std::chrono::seconds(15)))
        << ReadFileBytes(log) << kelvor.StandardError();
    EXPECT_FALSE(LogHas(" Updated.")) << ReadFileBytes(log);
    const QRect trayArea(680, 0, 120, 24);
    QImage screen;
    ASSERT_TRUE(WaitUntil([&] {
        screen = Screen();
        return FindPixel(screen, trayArea, Red).x() >= 0;
    })) << "no red clock in the tray";
    screen.copy(trayArea).scaled(480, 96).save(
        QString::fromStdString(Screenshots() + "/tray-icon-update-failed.png"));

    kill(static_cast<pid_t>(kelvor.Pid()), SIGTERM);
    ASSERT_TRUE(kelvor.WaitForExit(std::chrono::seconds(10)));
    EXPECT_EQ(kelvor.ExitCode(), 0) << kelvor.StandardError();
}

} // namespace
