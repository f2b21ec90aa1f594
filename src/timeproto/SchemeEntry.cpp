// List entries with a scheme.
#include "timeproto/SchemeEntry.h"

#include "common/TextRules.h"

#include <algorithm>
#include <cctype>

bool HasScheme(std::string_view entry, std::string_view scheme) {
    return entry.size() >= scheme.size() &&
           std::equal(scheme.begin(), scheme.end(), entry.begin(), [](char s, char e) {
               return std::tolower(static_cast<unsigned char>(e)) ==
                      std::tolower(static_cast<unsigned char>(s));
           });
}

std::optional<SchemeTarget> ParseSchemeEntry(std::string_view entry, std::string_view scheme,
                                             std::uint16_t defaultPort) {
    if (!HasScheme(entry, scheme))
        return std::nullopt;
    SchemeTarget target;
    target.port = defaultPort;
    std::string_view rest = entry.substr(scheme.size());
    // An IPv6 address stands in brackets ("nts://[2001:db8::1]:4460"); its colons are no port's.
    const std::size_t bracket = rest.rfind(']');
    if (const std::size_t colon = rest.rfind(':');
        colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        const std::optional<std::uint16_t> port = ParsePort(rest.substr(colon + 1));
        if (!port)
            return std::nullopt;
        target.port = *port;
        rest = rest.substr(0, colon);
    }
    const bool bracketed = rest.size() > 2 && rest.front() == '[' && rest.back() == ']';
    if (bracketed)
        rest = rest.substr(1, rest.size() - 2);
    const bool clean = std::none_of(rest.begin(), rest.end(), [bracketed](char c) {
        return c == '/' || c == '[' || c == ']' || (c == ':' && !bracketed) ||
               std::isspace(static_cast<unsigned char>(c)) ||
               std::iscntrl(static_cast<unsigned char>(c));
    });
    if (rest.empty() || !clean)
        return std::nullopt;
    target.host = std::string(rest);
    return target;
}
