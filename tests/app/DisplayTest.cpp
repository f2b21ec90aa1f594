// The whole program on a real X display (Xvfb) with a system tray (trayer), once without a
// window manager and once under openbox, used as a person would: clicks on the tray icon with
// either button, the password prompt with a wrong and the right password, Enter and Escape,
// Tab through the main window, and "Check for Update" against kelvor-update-server with a
// newer build, where the update window's own dialogs are cancelled and answered No. Screenshots
// of the tray, the prompt, the main window, the about box and the update window are kept in
// build/<preset>/screenshots.
#include "support/Peers.h"
#include "support/TestSupport.h"
#include "support/VirtualDisplay.h"

#include "UpdateTestSupport.h"

#include <QImage>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>

bool KelvorTestWantsPrivateNetwork() {
    return true;
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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
    return c.r > 200 && c.g < 90 && c.b < 90;
}
// Any of the clocks the tray shows (magenta, green, yellow, red).
bool Clock(Rgb c) {
    return Magenta(c) || Yellow(c) || Green(c) || Red(c);
}

// How many times the text occurs.
int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

enum class WindowManager { None, Openbox };

std::string Name(WindowManager wm) {
    return wm == WindowManager::Openbox ? "openbox" : "nowm";
}

void PrintTo(WindowManager wm, std::ostream* os) {
    *os << Name(wm);
}

class OnADisplay : public testing::TestWithParam<WindowManager> {
protected:
    void SetUp() override {
        std::vector<const char*> programs = {"Xvfb", "trayer", "xdotool", "xwininfo", "import"};
        if (GetParam() == WindowManager::Openbox)
            programs.push_back("openbox");
        for (const char* program : programs) {
            if (FindProgram(program).empty()) {
                if (std::getenv("CI"))
                    FAIL() << "program missing: " << program;
                GTEST_SKIP() << "program missing: " << program;
            }
        }
        ASSERT_TRUE(display.Start());
        env = {{"DISPLAY", display.Name}};
        ASSERT_TRUE(StartTray());
        if (GetParam() == WindowManager::Openbox) {
            ASSERT_TRUE(windowManager.Start(FindProgram("openbox"), {}, env));
            // Ready once it answers for the desktops it manages.
            ASSERT_TRUE(WaitUntil([&] { return Xdotool({"get_num_desktops"}).exitCode == 0; }, 30s))
                << windowManager.StandardError() << " running " << windowManager.Running() << " "
                << windowManager.ExitCode() << " " << display.Name;
        }
        fs::create_directories(Screenshots());
    }

    // Starts the tray host and waits until its panel shows.
    bool StartTray() {
        return tray.Start(FindProgram("trayer"),
                          {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
                           "120", "--heighttype", "pixel", "--height", "24", "--transparent",
                           "false", "--SetDockType", "false", "--SetPartialStrut", "false"},
                          env) &&
               WaitUntil([&] {
                   return Screen().pixelColor(kTrayArea.topLeft() + QPoint(20, 12)) != Qt::black;
               });
    }

    // Kelvor over the settings (section [general] lines) with a list naming 127.0.0.1.
    void StartKelvor(const std::string& settings,
                     const std::map<std::string, std::string>& moreEnv = {}) {
        WriteFileBytes(home.File("Kelvor.INI"), "[general]\n" + settings);
        WriteFileBytes(home.File("TimeServers.Lst"), "127.0.0.1\r\n");
        auto kelvorEnv = env;
        kelvorEnv.insert({{"KELVOR_HOME", home.Path()},
                          {"KELVOR_SIMULATED_CLOCK", home.File("clock")},
                          {"XDG_CONFIG_DIRS", home.File("xdg")},
                          {"XDG_CONFIG_HOME", home.File("config")},
                          {"LSAN_OPTIONS", "suppressions=" KELVOR_SOURCE_DIR "/tests/lsan.supp"}});
        kelvorEnv.insert(moreEnv.begin(), moreEnv.end());
        ASSERT_TRUE(kelvor.Start(BuiltProgram("kelvor"), {}, kelvorEnv));
    }
    void StopKelvor() {
        ASSERT_TRUE(kelvor.Running()) << kelvor.StandardError();
        kill(static_cast<pid_t>(kelvor.Pid()), SIGTERM);
        ASSERT_TRUE(kelvor.WaitForExit(10s));
        EXPECT_EQ(kelvor.ExitCode(), 0) << kelvor.StandardError();
    }

    std::string Screenshots() const { return std::string(KELVOR_BINARY_DIR) + "/screenshots"; }
    // The file of a screenshot of this window manager's run.
    QString Shot(const std::string& name) const {
        return QString::fromStdString(Screenshots() + "/" + name + "-" + Name(GetParam()) + ".png");
    }

    // The whole screen now.
    QImage Screen() {
        const std::string file = home.File("screen.png");
        RunProgram(FindProgram("import"), {"-window", "root", file}, env);
        return QImage(QString::fromStdString(file)).convertToFormat(QImage::Format_RGB32);
    }
    RunResult Xdotool(const std::vector<std::string>& args) {
        return RunProgram(FindProgram("xdotool"), args, env, 10s);
    }

    // The shown windows whose title matches the pattern.
    std::vector<std::string> Windows(const std::string& title) {
        std::istringstream ids(Xdotool({"search", "--onlyvisible", "--name", title}).out);
        std::vector<std::string> found;
        for (std::string id; ids >> id;)
            found.push_back(id);
        return found;
    }
    // Waits until exactly one such window is shown and returns it.
    std::string WaitForWindow(const std::string& title) {
        std::vector<std::string> found;
        WaitUntil([&] {
            found = Windows(title);
            return found.size() == 1;
        });
        return found.size() == 1 ? found.front() : std::string();
    }
    bool WaitForNoWindow(const std::string& title) {
        return WaitUntil([&] { return Windows(title).empty(); });
    }
    // A window's place and size on the screen (the client area).
    QRect Geometry(const std::string& window) {
        const std::string out = RunProgram(FindProgram("xwininfo"), {"-id", window}, env, 10s).out;
        const auto value = [&out](const std::string& key) {
            const std::size_t at = out.find(key);
            return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + key.size());
        };
        return {value("Absolute upper-left X:"), value("Absolute upper-left Y:"), value("Width:"),
                value("Height:")};
    }
    // Whether the window comes to lie centred over the area (the window manager may place it
    // in steps).
    bool CentredOver(const std::string& window, const std::function<QRect()>& area) {
        return WaitUntil(
            [&] { return (Geometry(window).center() - area().center()).manhattanLength() <= 4; },
            3s);
    }
    // A click with the button at a point of the window's client area.
    void ClickIn(const std::string& window, QPoint at, int button = 1) {
        Xdotool({"mousemove", "--window", window, std::to_string(at.x()), std::to_string(at.y()),
                 "click", std::to_string(button)});
    }
    void Keys(const std::vector<std::string>& keys) {
        std::vector<std::string> args = {"key", "--delay", "20"};
        args.insert(args.end(), keys.begin(), keys.end());
        Xdotool(args);
    }
    // Gives the window the keyboard, with or without a window manager.
    void Focus(const std::string& window) {
        if (GetParam() == WindowManager::Openbox)
            Xdotool({"windowactivate", "--sync", window});
        else
            Xdotool({"windowfocus", "--sync", window});
    }

    // The tray icon: waits until a clock shows in the tray and returns where.
    std::optional<QPoint> TrayIcon(const std::function<bool(Rgb)>& colour = Clock) {
        QPoint icon(-1, -1);
        WaitUntil([&] {
            icon = FindPixel(Screen(), kTrayArea, colour);
            return icon.x() >= 0;
        });
        if (icon.x() < 0)
            return std::nullopt;
        return icon;
    }
    void ClickTray(int button) {
        const std::optional<QPoint> icon = TrayIcon();
        ASSERT_TRUE(icon) << "no icon in the tray";
        Xdotool({"mousemove", std::to_string(icon->x() + 2), std::to_string(icon->y() + 2), "click",
                 std::to_string(button)});
    }
    bool IconShown() { return FindPixel(Screen(), kTrayArea, Clock).x() >= 0; }

    static constexpr QRect kTrayArea{680, 0, 120, 24};
    static constexpr const char* kMainTitle = "^Kelvor \\(";
    static constexpr const char* kPromptTitle = "^Enter Password \\(Kelvor\\)$";

    TempDir home;
    VirtualDisplay display;
    std::map<std::string, std::string> env;
    ChildProcess tray;
    ChildProcess windowManager;
    ChildProcess kelvor;
};

TEST_P(OnADisplay, TrayClicksComeBackThroughThePassword) {
    ChronydPeer chronyd("127.0.0.1", 123);
    const bool peer = !FakeTimeLibrary().empty() && chronyd.Start("+12s");
    StartKelvor("minimizeonstart=1\nadmincheck=1\nadminpass=pw\nlogtofile=1\nlogfilename=" +
                home.File("kelvor.log") + "\n");

    // The tray shows the magenta clock until the first outcome; no window is shown.
    std::optional<QPoint> icon = TrayIcon(Magenta);
    ASSERT_TRUE(icon) << kelvor.StandardError();
    Screen().copy(kTrayArea).scaled(480, 96).save(Shot("tray-icon-start"));
    EXPECT_TRUE(Windows(kMainTitle).empty()) << "started hidden in the tray";

    // The yellow clock after the update from the server 12 s ahead.
    if (peer) {
        ASSERT_TRUE(WaitUntil(
            [&] {
                return ReadFileBytes(home.File("kelvor.log")).find(" Updated.\r\n") !=
                       std::string::npos;
            },
            12s));
        ASSERT_TRUE(TrayIcon(Yellow));
        Screen().copy(kTrayArea).scaled(480, 96).save(Shot("tray-icon-updated"));
    }

    // The right button opens the prompt as the left one does; a wrong password and Escape
    // leave the window in the tray, and the program running.
    for (const int button : {3, 1}) {
        SCOPED_TRACE("button " + std::to_string(button));
        ClickTray(button);
        const std::string prompt = WaitForWindow(kPromptTitle);
        ASSERT_FALSE(prompt.empty()) << kelvor.StandardError();
        EXPECT_TRUE(CentredOver(prompt, [] { return QRect(0, 0, 800, 600); }))
            << "centred on the screen";
        Focus(prompt);
        if (button == 3) {
            Xdotool({"type", "nope"});
            Keys({"Return"});
        } else {
            Keys({"Escape"});
        }
        ASSERT_TRUE(WaitForNoWindow(kPromptTitle));
        EXPECT_TRUE(kelvor.Running()) << kelvor.StandardError();
        EXPECT_TRUE(Windows(kMainTitle).empty());
        EXPECT_TRUE(IconShown());
    }

    // A prompt that the window manager minimises comes back; a click on the icon while the
    // prompt is open opens no second one.
    ClickTray(3);
    std::string prompt = WaitForWindow(kPromptTitle);
    ASSERT_FALSE(prompt.empty());
    if (GetParam() == WindowManager::Openbox) {
        Xdotool({"windowminimize", "--sync", prompt});
        prompt = WaitForWindow(kPromptTitle);
        ASSERT_FALSE(prompt.empty()) << "the minimised prompt came back";
    }
    ClickTray(1);
    ASSERT_TRUE(kelvor.Running()) << kelvor.StandardError();
    EXPECT_EQ(Windows(kPromptTitle).size(), 1u);
    Screen().save(Shot("password-prompt"));

    // The right password brings the window back, and the icon goes.
    Focus(prompt);
    Xdotool({"type", "pw"});
    Keys({"Return"});
    const std::string main = WaitForWindow(kMainTitle);
    ASSERT_FALSE(main.empty()) << kelvor.StandardError();
    // Where the window manager has placed it in the end, with the banner shown.
    QRect window;
    QImage screen;
    ASSERT_TRUE(WaitUntil([&] {
        window = Geometry(main);
        screen = Screen();
        return FindPixel(screen, QRect(window.x() + 60, window.y() + 8, 120, 24), Navy).x() >= 0;
    })) << "the banner is missing";
    screen.copy(window).save(Shot("main-window"));
    EXPECT_FALSE(IconShown()) << "the icon goes when the window comes back";
    StopKelvor();
}

// Without the password both buttons bring the window back at once; the window then works from
// the keyboard alone.
TEST_P(OnADisplay, WithoutThePasswordBothButtonsRestoreAndTheKeyboardWorks) {
    StartKelvor("minimizeonstart=1\n");
    for (const int button : {3, 1}) {
        SCOPED_TRACE("button " + std::to_string(button));
        ClickTray(button);
        const std::string main = WaitForWindow(kMainTitle);
        ASSERT_FALSE(main.empty()) << kelvor.StandardError();
        ASSERT_TRUE(kelvor.Running());
        ASSERT_TRUE(WaitUntil([&] { return !IconShown(); }));
        // "Cancel" minimises into the tray again ("Minimize to Tray on Startup" is ticked).
        ClickIn(main, {361 + 33, 467 + 11});
        ASSERT_TRUE(WaitForNoWindow(kMainTitle));
    }

    // Tab from the server list to "About.." (the 19th control after it), Space presses it, and
    // Enter closes the about box with its "ok".
    ClickTray(1);
    const std::string main = WaitForWindow(kMainTitle);
    ASSERT_FALSE(main.empty());
    Focus(main);
    ClickIn(main, {150, 300}); // the list, below its lines
    Keys(std::vector<std::string>(19, "Tab"));
    Keys({"space"});
    const std::string about = WaitForWindow("^About\\.\\.$");
    ASSERT_FALSE(about.empty());
    EXPECT_TRUE(CentredOver(about, [&] { return Geometry(main); })) << "centred over the window";
    const QRect box = Geometry(about);
    Screen().copy(box.adjusted(-8, -30, 8, 8)).save(Shot("about-box"));
    Keys({"Return"});
    ASSERT_TRUE(WaitForNoWindow("^About\\.\\.$"));
    EXPECT_FALSE(Windows(kMainTitle).empty());
    StopKelvor();
}

// "Check for Update" against the reference server with a newer, signed build: each click runs
// one check; cancelling the save dialog, answering No to the run question, or a click on
// "Close" starts none.
TEST_P(OnADisplay, EachCheckForUpdateRunsOneCheck) {
    KELVOR_REQUIRE_PROGRAM(minisign, "minisign");
    const SigningKey key(minisign);
    ASSERT_TRUE(key.Ok());
    TempDir release;
    WriteFileBytes(release.File("KelvorInstall.exe"), std::string(200000, 'i'));
    ASSERT_TRUE(
        key.Sign(release.File("KelvorInstall.exe"), false, "file:KelvorInstall.exe build:17"));
    UpdateServerPeer server;
    ASSERT_TRUE(server.Start(release.Path(), 17));
    StartKelvor("updatekey=" + key.PublicKeyLine() + "\n",
                {{"KELVOR_UPDATE_SERVER", "127.0.0.1:" + std::to_string(kUpdatePort)}});
    const std::string main = WaitForWindow(kMainTitle);
    ASSERT_FALSE(main.empty()) << kelvor.StandardError();
    // The checks in the server's log once it shows at least the expected ones: a check that
    // should not have started would have come before them.
    const auto checks = [&](int expected) {
        WaitUntil([&] { return Count(server.Output(), " GETBUILD ") >= expected; }, 5s);
        return Count(server.Output(), " GETBUILD ");
    };
    const auto checkForUpdate = [&] { ClickIn(main, {241 + 57, 467 + 11}); };
    const char* updateTitle = "^Internet Update$";
    const char* saveTitle = "^Save As$";

    // The save dialog, cancelled; then "Close".
    checkForUpdate();
    std::string update = WaitForWindow(updateTitle);
    ASSERT_FALSE(update.empty()) << kelvor.StandardError();
    std::string save = WaitForWindow(saveTitle);
    ASSERT_FALSE(save.empty());
    Focus(save);
    Keys({"Escape"});
    ASSERT_TRUE(WaitForNoWindow(saveTitle));
    ClickIn(update, {391 + 38, 143 + 13});
    ASSERT_TRUE(WaitForNoWindow(updateTitle));

    // The next check: the installer downloaded to the proposed place, verified, and No to the
    // question whether to run it; then "Close".
    checkForUpdate();
    update = WaitForWindow(updateTitle);
    save = WaitForWindow(saveTitle);
    ASSERT_FALSE(save.empty());
    EXPECT_EQ(checks(2), 2) << "closing the save dialog, or the window, started no check";
    Focus(save);
    Keys({"Return"});
    const std::string question = WaitForWindow("^Kelvor$");
    ASSERT_FALSE(question.empty()) << "the run question, titled with the program's name";
    EXPECT_TRUE(CentredOver(question, [&] { return Geometry(update); }))
        << "centred over the update window";
    const QRect updatePlace = Geometry(update);
    Screen().save(Shot("run-question"));
    Focus(question);
    Keys({"Escape"});
    ASSERT_TRUE(WaitForNoWindow("^Kelvor$"));
    EXPECT_EQ(ReadFileBytes(home.File("KelvorInstall.exe")), std::string(200000, 'i'));
    // The bar ends full: its last pixels are lime to red, not the black of an empty bar.
    ASSERT_TRUE(WaitUntil([&] {
        const QImage screen = Screen();
        const QColor end =
            screen.pixelColor(updatePlace.x() + updatePlace.width() - 6, updatePlace.y() + 12);
        return end.red() > 150 && end.blue() < 90;
    })) << "the progress bar is not full";
    Screen().copy(updatePlace.adjusted(-8, -30, 8, 8)).save(Shot("update-window"));
    ClickIn(update, {391 + 38, 143 + 13});
    ASSERT_TRUE(WaitForNoWindow(updateTitle));

    // One more check, for each click one.
    checkForUpdate();
    save = WaitForWindow(saveTitle);
    ASSERT_FALSE(save.empty());
    EXPECT_EQ(checks(3), 3) << server.Output();
    Focus(save);
    Keys({"Escape"});
    ASSERT_TRUE(WaitForNoWindow(saveTitle));
    update = WaitForWindow(updateTitle);
    ClickIn(update, {391 + 38, 143 + 13});
    ASSERT_TRUE(WaitForNoWindow(updateTitle));
    EXPECT_TRUE(Windows(saveTitle).empty());
    EXPECT_EQ(checks(3), 3) << server.Output();
    EXPECT_EQ(Count(server.Output(), " GETFILE "), 2) << "the installer and its signature";
    StopKelvor();
}

// The icon goes to a tray that starts after the program, and back to one that restarts.
TEST_P(OnADisplay, ATrayThatStartsLaterOrRestartsGetsTheIcon) {
    tray.Stop();
    StartKelvor("minimizeonstart=1\n");
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "started later" : "restarted");
        ASSERT_TRUE(StartTray());
        EXPECT_TRUE(TrayIcon());
        tray.Stop();
        ASSERT_TRUE(WaitUntil([&] { return !IconShown(); }));
    }
    EXPECT_TRUE(kelvor.Running()) << kelvor.StandardError();
    StopKelvor();
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, OnADisplay,
                         testing::Values(WindowManager::None, WindowManager::Openbox),
                         [](const testing::TestParamInfo<WindowManager>& info) {
                             return info.param == WindowManager::Openbox ? "Openbox"
                                                                         : "NoWindowManager";
                         });

// Cases that do not depend on a window manager run only without one.
class OnADisplayAlone : public OnADisplay {};

TEST_P(OnADisplayAlone, AClockThatCannotBeSetShowsUpdateFailedAndTheRedClock) {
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

    const auto logHas = [&](const std::string& text) {
        return ReadFileBytes(log).find(text) != std::string::npos;
    };
    ASSERT_TRUE(
        WaitUntil([&] { return logHas(" Update failed: No space left on device\r\n"); }, 15s))
        << ReadFileBytes(log) << kelvor.StandardError();
    EXPECT_FALSE(logHas(" Updated.")) << ReadFileBytes(log);
    ASSERT_TRUE(TrayIcon(Red)) << "no red clock in the tray";
    Screen().copy(kTrayArea).scaled(480, 96).save(Shot("tray-icon-update-failed"));
    StopKelvor();
}

INSTANTIATE_TEST_SUITE_P(NoWindowManager, OnADisplayAlone, testing::Values(WindowManager::None),
                         [](const testing::TestParamInfo<WindowManager>&) { return "Alone"; });

} // namespace
