#pragma once
// The NTS client as a time source of the cycle: it asks "nts://" entries, and only those, and
// answers only with authenticated time.

#include "sync/TimeSource.h"
#include "timeproto/NtsClient.h"

class NtsTimeSource final : public TimeSource {
public:
    explicit NtsTimeSource(TNtsClient& client) : FClient(client) {}

    std::string Tag() const override { return "nts"; }
    bool Serves(const std::string& host) const override { return IsNtsEntry(host); }

    QCoro::Task<TimeAnswer> Ask(const std::string& host) override {
        const TDateTime value = co_await FClient.QueryTime(host);
        TimeAnswer answer = value != 0 ? TimeAnswer::Found(value) : TimeAnswer{};
        if (const auto state = FClient.State(host)) {
            answer.address = state->addressAsked;
            answer.roundTripMs = state->roundTripMs;
        }
        co_return answer;
    }

private:
    TNtsClient& FClient;
};
