// The SNTP client as a time source of the cycle.
#include "sync/SntpTimeSource.h"

#include <algorithm>
#include <cctype>

std::string SntpTimeSource::Key(const std::string& host) const {
    // Lower-cased so that "Pool.Example" and "pool.example" share one bar. The port is appended,
    // so the same host on another port is barred separately.
    std::string key = host;
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return key + ":" + std::to_string(FClient.Port);
}

QCoro::Task<TimeAnswer> SntpTimeSource::Ask(const std::string& host) {
    const std::string key = Key(host);
    FKissCode.clear();
    // A barred host gets no request: its stored code becomes KissCode and the answer is empty.
    for (const auto* barred : {&FDenied, &FSlowedDown}) {
        if (const auto it = barred->find(key); it != barred->end()) {
            FKissCode = it->second;
            co_return TimeAnswer{};
        }
    }
    const TimeAnswer answer = co_await FAsk.Ask(host);
    // DENY and RSTR go into FDenied for the whole run. RATE goes into FSlowedDown, which
    // CycleStarts empties.
    FKissCode = FClient.KissCode();
    if (FKissCode == "DENY" || FKissCode == "RSTR")
        FDenied[key] = FKissCode;
    else if (FKissCode == "RATE")
        FSlowedDown[key] = FKissCode;
    co_return answer;
}
