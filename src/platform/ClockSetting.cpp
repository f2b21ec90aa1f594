// Setting a clock in memory, and what the kernel says about the right to set the machine's
// clock and about who keeps it.
#include "platform/ClockSetting.h"

#include "common/Text.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/timex.h>
#include <unistd.h>

ClockSetResult ClockSetResult::FromErrno(int error) {
    return error == 0 ? Done() : Failed(SystemErrorText(error));
}

QCoro::Task<ClockSetResult> DirectClockSetting::SetClock(SystemTime target, std::int64_t) {
    co_return ClockSetResult::FromErrno(FClock.SetLocalTime(target));
}

bool ProcessHoldsClockCapability() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    return (data[CAP_TO_INDEX(CAP_SYS_TIME)].effective & CAP_TO_MASK(CAP_SYS_TIME)) != 0;
}

bool KernelClockSynchronised() {
    timex tx{};
    tx.modes = 0; // read only
    if (adjtimex(&tx) < 0)
        return false;
    return (tx.status & STA_UNSYNC) == 0;
}
