#pragma once
// Helpers of the configuration tests: environment variables set for one scope, and code run
// in a forked child where a file write fails for real: the tests run as root, which ignores
// file modes, but not RLIMIT_FSIZE, nor a mode once the rights to override it are dropped.

#include <csignal>
#include <cstdlib>
#include <functional>
#include <linux/capability.h>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Sets (or, with nothing, unsets) a variable and restores the old state at the end.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value) : FName(std::move(name)) {
        if (const char* old = std::getenv(FName.c_str()))
            FOld = old;
        Apply(value);
    }
    ~ScopedEnv() { Apply(FOld); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void Apply(const std::optional<std::string>& value) {
        if (value)
            setenv(FName.c_str(), value->c_str(), 1);
        else
            unsetenv(FName.c_str());
    }
    std::string FName;
    std::optional<std::string> FOld;
};

// What a child's body came to when it did not return a result of its own.
inline constexpr int kChildThrew = 100;
inline constexpr int kChildCrashed = -1;

// Runs body in a forked child and returns its result (0 to 99), kChildThrew when it threw,
// kChildCrashed when the child did not exit normally.
inline int RunInChild(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        int code = kChildThrew;
        try {
            code = body();
        } catch (...) {
        }
        _exit(code);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return kChildCrashed;
    return WEXITSTATUS(status);
}

// In a child: files cannot grow beyond maxFileBytes; a longer write fails with EFBIG (SIGXFSZ
// is ignored).
inline void LimitFileSize(rlim_t maxFileBytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{maxFileBytes, maxFileBytes};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
        _exit(kChildCrashed);
}

// In a child: gives up the rights to override file modes (CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH), so root meets a read-only folder like anyone else.
inline void DropFileRights() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0)
        _exit(kChildCrashed);
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
        data[0].effective &= ~(1u << cap);
    if (syscall(SYS_capset, &header, data) != 0)
        _exit(kChildCrashed);
}
