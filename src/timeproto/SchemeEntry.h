#pragma once
// List entries that name the protocol to ask them by: "scheme://host[:port]" ("nts://",
// "https://"). Such an entry is asked by its scheme's source alone, and shown as it is written.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The host and port of an entry.
struct SchemeTarget {
    std::string host;
    std::uint16_t port = 0;
};

// Whether the entry begins with the scheme ("nts://"), in any case.
bool HasScheme(std::string_view entry, std::string_view scheme);

// The host and port of an entry with the scheme, the port defaultPort when the entry names
// none; an IPv6 address stands in brackets ("nts://[::1]:4460") and is given without them.
// Nothing when the entry lacks the scheme or is malformed (an empty host, a blank, control
// character, slash, bracket or colon in it outside an address in brackets, a port that is not
// 1 to 65535).
std::optional<SchemeTarget> ParseSchemeEntry(std::string_view entry, std::string_view scheme,
                                             std::uint16_t defaultPort);
