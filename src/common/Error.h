#pragma once
// The one error type of the system: an exception carrying the message that is shown or
// swallowed by the caller, as each operation says.

#include <stdexcept>
#include <string>

class KelvorError : public std::runtime_error {
public:
    explicit KelvorError(const std::string& message) : std::runtime_error(message) {}
};
