// kelvor-cli query: asks hosts by every time source and prints what each one said, without
// deciding or setting anything.
#include "cli/Commands.h"

#include "common/DateTime.h"
#include "common/Text.h"
#include "common/TextRules.h"
#include "platform/Clock.h"
#include "platform/Zone.h"
#include "sync/SyncEngine.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QTimer>

#include <iostream>
#include <memory>
#include <optional>
#include <utility>

namespace {

// "+3000", "-250", "+0": milliseconds from the local clock to the server, server ahead positive.
std::string SignedMilliseconds(TDateTime server, TDateTime local) {
    const std::int64_t ms = RoundHalfEven((server - local) * static_cast<double>(kMSecsPerDay));
    return (ms < 0 ? "" : "+") + IntToText(ms);
}

// With -v, how the answer came, after the line's outcome: ", address [::1]:123, round trip
// 0.4 ms, stratum 2, ..."; without an answer, the address asked last alone.
std::string HowItCame(const TimeAnswer& answer) {
    std::string text;
    if (!answer.address.empty())
        text += ", address " + answer.address;
    if (answer.roundTripMs)
        text += ", round trip " + MillisecondsText(*answer.roundTripMs) + " ms";
    if (!answer.details.empty())
        text += ", " + answer.details;
    return text;
}

// With -v, what the NTS client did for the entry: its key exchange and the cookies it holds.
void PrintNtsDetails(const TNtsClient& client, const std::string& entry) {
    const auto target = ParseNtsEntry(entry);
    const auto state = client.State(entry);
    if (!target || !state)
        return;
    if (state->keyExchangeInLastQuery)
        std::cout << "  key exchange with " << target->host << " port " << target->port
                  << (state->keyExchangeFailed ? " failed: " : ": ") << state->keyExchangeOutcome
                  << "\n";
    else
        std::cout << "  no key exchange needed\n";
    std::cout << "  cookies held: " << state->cookiesHeld << std::endl;
}

// One line per host and source: "(host, tag) <date-time text> +diff", "(host, tag) no answer",
// or "(host, tag) kiss-o'-death DENY" when the server sent that code; with -v, HowItCame after
// it.
QCoro::Task<> AskAll(TimeSourceSet& sources, const Clock& clock, const Arguments& hosts,
                     bool verbose, int& exitCode) {
    exitCode = kExitFailed;
    for (const std::string& host : hosts) {
        for (TimeSource* source : sources.InWalkOrder()) {
            if (!source->Serves(host))
                continue;
            TimeAnswer answer = co_await AskOrNoAnswer(*source, host);
            // As sharp as the source can make it, whatever a cycle would decide.
            if (answer.found && answer.value != 0)
                answer = co_await source->Refine(host, answer);
            const TDateTime local = clock.Now();
            std::cout << "(" << host << ", " << source->Tag() << ") ";
            if (answer.found && answer.value != 0) {
                std::cout << DateTimeText(answer.value) << ' '
                          << SignedMilliseconds(answer.value, local);
                exitCode = kExitOk;
            } else if (source == &sources.SntpSource && !sources.SntpSource.KissCode().empty()) {
                std::cout << "kiss-o'-death " << sources.SntpSource.KissCode();
            } else {
                std::cout << "no answer";
            }
            std::cout << (verbose ? HowItCame(answer) : std::string()) << std::endl;
            if (verbose && source == &sources.NtsSource)
                PrintNtsDetails(sources.IdNTS1, host);
        }
    }
    QCoreApplication::exit(exitCode);
}

} // namespace

int RunQueryCommand(const Arguments& args) {
    std::unique_ptr<Clock> clock = MakeClockFromEnvironment();
    SystemZone zone(*clock);
    TimeSourceSet sources(*clock, zone);
    const std::pair<const char*, std::uint16_t*> portOptions[] = {
        {"--port-ntp", &sources.IdSNTP1.Port},
        {"--port-time", &sources.IdTimeUDP1.Port},
        {"--port-http", &sources.IdHTTP1.Port},
    };

    Arguments hosts;
    bool verbose = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.empty() || a[0] != '-') {
            hosts.push_back(a);
            continue;
        }
        if (a == "-v" || a == "--verbose") {
            verbose = true;
            continue;
        }
        bool known = false;
        for (const auto& [name, port] : portOptions) {
            const std::string option = name;
            std::string value;
            if (a == option)
                value = i + 1 < args.size() ? args[++i] : std::string();
            else if (a.rfind(option + "=", 0) == 0)
                value = a.substr(option.size() + 1);
            else
                continue;
            const auto number = ParsePort(value);
            if (!number)
                return UsageError("query: " + option + " needs a port from 1 to 65535");
            *port = *number;
            known = true;
            break;
        }
        if (!known)
            return UsageError("query: unknown option '" + a + "'");
    }
    if (hosts.empty())
        return UsageError("query: no host given");

    int exitCode = kExitFailed;
    QTimer::singleShot(0, qApp, [&] { AskAll(sources, *clock, hosts, verbose, exitCode); });
    QCoreApplication::exec();
    return exitCode;
}
