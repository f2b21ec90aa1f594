#pragma once
// A UDP time client (SNTP, Time protocol) as a time source of the cycle: set the host, switch
// the client on, query, and switch it off again whatever happened.

#include "sync/TimeSource.h"

#include <exception>
#include <string>
#include <utility>

template <class Client> class ClientTimeSource final : public TimeSource {
public:
    ClientTimeSource(Client& client, std::string tag) : FClient(client), FTag(std::move(tag)) {}

    std::string Tag() const override { return FTag; }

    QCoro::Task<TimeAnswer> Ask(const std::string& host) override {
        FClient.Host = host;
        TDateTime value = 0;
        std::exception_ptr error;
        try {
            FClient.SetActive(true);
            value = co_await FClient.QueryTime();
        } catch (...) {
            error = std::current_exception();
        }
        FClient.SetActive(false);
        if (error)
            std::rethrow_exception(error);
        TimeAnswer answer = value != 0 ? TimeAnswer::Found(value) : TimeAnswer{};
        answer.address = FClient.AddressAsked();
        answer.roundTripMs = FClient.RoundTripMs();
        answer.details = FClient.AnswerDetails();
        co_return answer;
    }

private:
    Client& FClient;
    std::string FTag;
};
