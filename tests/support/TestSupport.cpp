// Helpers for tests.
#include "support/TestSupport.h"

#include "common/Text.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QThread>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <net/if.h>
#include <regex>
#include <sched.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;

TempDir::TempDir() {
    // mkdtemp replaces the XXXXXX in the string's own buffer, so afterwards pattern holds the
    // created path. A failure throws, so every TempDir has a real folder.
    std::string pattern = (fs::temp_directory_path() / "kelvor-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    fs::remove_all(FPath, ec);
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    // A file that cannot be opened gives an empty string.
    s << in.rdbuf();
    return s.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    // trunc replaces any earlier content, and binary writes the bytes unchanged.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool ProcessMaySetClock() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("CapPrm:", 0) == 0) {
            // The value after "CapPrm:" is a hexadecimal mask, and strtoull skips the tab before
            // it. Example: a mask of 2000000 has bit 25 set, so the result is true.
            const unsigned long long caps = std::strtoull(line.c_str() + 7, nullptr, 16);
            constexpr int kCapSysTime = 25;
            return (caps >> kCapSysTime) & 1ULL;
        }
    }
    // A missing CapPrm line or an unreadable status file counts as able to set the clock.
    return true; // cannot tell: assume the worst
}

bool EnterPrivateNetwork(std::string* error) {
    if (unshare(CLONE_NEWNET) != 0) {
        *error = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
        return false;
    }
    // The socket only serves as a handle for the interface ioctls. A new network namespace's
    // loopback starts down, so it has to be brought up here.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    if (ok) {
        // The read-then-set keeps every flag lo already has and only adds UP and RUNNING.
        ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
        ok = ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    }
    if (!ok)
        *error = std::string("bringing up lo: ") + std::strerror(errno);
    close(fd);
    return ok;
}

// Each round processes pending Qt events for up to 10 ms, so signals and D-Bus replies on this
// thread are delivered, and then sleeps 2 ms. After the deadline the predicate is checked once
// more, so a condition that became true during the last pause still counts.
bool WaitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        if (timer.elapsed() > timeout.count())
            return predicate();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

std::string BuiltProgram(const std::string& name) {
    return std::string(KELVOR_BINARY_DIR) + "/" + name;
}

std::string FindProgram(const std::string& name) {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // PATH is searched first, then the system folders, so programs in sbin are found even when
    // PATH lacks them. The first executable candidate wins, and empty entries are skipped.
    path += ":/usr/sbin:/usr/bin:/sbin:/bin";
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty())
            continue;
        const std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

ChildProcess::~ChildProcess() {
    Stop();
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& extraEnv) {
    // Each Start makes a new QProcess, replacing any earlier one.
    FProcess = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto& [key, value] : extraEnv)
        env.insert(QString::fromStdString(key), QString::fromStdString(value));
    FProcess->setProcessEnvironment(env);
    // A peer never outlives a test process that dies without stopping it (a crash, a kill).
    FProcess->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    if (!StandardInputFile.empty())
        FProcess->setStandardInputFile(QString::fromStdString(StandardInputFile));
    QStringList list;
    for (const std::string& a : args)
        list << QString::fromStdString(a);
    FProcess->start(QString::fromStdString(program), list);
    // False when the program does not start within 10 seconds, for example when it does not exist.
    return FProcess->waitForStarted(10000);
}

bool ChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
    // A missing or finished process counts as having exited.
    if (!FProcess)
        return true;
    if (FProcess->state() == QProcess::NotRunning)
        return true;
    return FProcess->waitForFinished(static_cast<int>(timeout.count()));
}

void ChildProcess::Stop(std::chrono::milliseconds grace) {
    if (!FProcess || FProcess->state() == QProcess::NotRunning)
        return;
    FProcess->terminate();
    // SIGKILL is sent only if SIGTERM has not ended the process within the grace period; then up
    // to 5 more seconds are allowed for it to be reaped.
    if (!FProcess->waitForFinished(static_cast<int>(grace.count()))) {
        FProcess->kill();
        FProcess->waitForFinished(5000);
    }
}

bool ChildProcess::Running() const {
    return FProcess && FProcess->state() != QProcess::NotRunning;
}

qint64 ChildProcess::Pid() const {
    return FProcess ? FProcess->processId() : 0;
}

int ChildProcess::ExitCode() const {
    // A process that was never started, or that crashed or was killed, gives -1.
    if (!FProcess || FProcess->exitStatus() != QProcess::NormalExit)
        return -1;
    return FProcess->exitCode();
}

std::string ChildProcess::StandardOutput() {
    // Output accumulates in FOut: each call appends what QProcess buffered since the last read, so
    // every call returns all output so far.
    if (FProcess)
        FOut += FProcess->readAllStandardOutput().toStdString();
    return FOut;
}

std::string ChildProcess::StandardError() {
    if (FProcess)
        FErr += FProcess->readAllStandardError().toStdString();
    return FErr;
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& extraEnv,
                     std::chrono::milliseconds timeout) {
    ChildProcess child;
    RunResult result;
    // A failed start returns the defaults: exit code -1 and no output.
    if (!child.Start(program, args, extraEnv))
        return result;
    // On a time-out the child is stopped and exitCode stays -1, but the output read so far is
    // still returned.
    if (!child.WaitForExit(timeout)) {
        child.Stop();
        result.out = child.StandardOutput();
        result.err = child.StandardError();
        return result;
    }
    result.exitCode = child.ExitCode();
    result.out = child.StandardOutput();
    result.err = child.StandardError();
    return result;
}

std::string BuiltLocaleFolder(const std::string& name) {
    static TempDir folder;
    static std::map<std::string, bool> built;
    // Results are kept per name for the whole process, failures included, so a locale that failed
    // once is not built again. Example: "de_DE.UTF-8" gives source "de_DE" and charmap "UTF-8",
    // while "fi_FI" without a dot also uses "UTF-8". Every built locale shares one folder, which
    // is what gets returned.
    if (!built.count(name)) {
        const std::size_t dot = name.find('.');
        const std::string source = name.substr(0, dot);
        const std::string charmap = dot == std::string::npos ? "UTF-8" : name.substr(dot + 1);
        const std::string localedef = FindProgram("localedef");
        // Success also requires an LC_NUMERIC file in the output.
        built[name] = !localedef.empty() &&
                      RunProgram(localedef, {"-i", source, "-f", charmap, folder.File(name)}, {},
                                 std::chrono::seconds(60))
                              .exitCode == 0 &&
                      fs::exists(folder.File(name + "/LC_NUMERIC"));
    }
    return built[name] ? folder.Path() : std::string();
}

namespace {

std::optional<std::string> Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void Restore(const char* name, const std::optional<std::string>& value) {
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

} // namespace

ScopedUserLocale::ScopedUserLocale(const std::string& folder, const std::string& name)
    : FLocPath(Environment("LOCPATH")), FLcAll(Environment("LC_ALL")),
      FGlobal(std::setlocale(LC_ALL, nullptr)) {
    setenv("LOCPATH", folder.c_str(), 1);
    setenv("LC_ALL", name.c_str(), 1);
    // An empty name makes setlocale read LC_ALL and LOCPATH from the environment. On failure the
    // environment is restored here, because a constructor that throws gets no destructor call.
    if (!std::setlocale(LC_ALL, "")) {
        Restore("LOCPATH", FLocPath);
        Restore("LC_ALL", FLcAll);
        throw std::runtime_error("the locale " + name + " cannot be set");
    }
    ReloadUserLocale();
}

ScopedUserLocale::~ScopedUserLocale() {
    Restore("LOCPATH", FLocPath);
    Restore("LC_ALL", FLcAll);
    // The environment and the C locale are both back before ReloadUserLocale runs.
    std::setlocale(LC_ALL, FGlobal.c_str());
    ReloadUserLocale();
}

std::string ClockFile() {
    return std::getenv("KELVOR_SIMULATED_CLOCK");
}

long DifferenceMs(const std::string& out) {
    std::smatch m;
    // The first match wins. Example: "... Difference 42ms ..." gives 42. Only digits match, so a
    // text with no digits after "Difference " gives -1.
    if (std::regex_search(out, m, std::regex("Difference (\\d+)ms")))
        return std::stol(m[1]);
    return -1;
}
