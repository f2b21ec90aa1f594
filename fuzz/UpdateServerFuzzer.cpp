// Feeds arbitrary text, as KELVOR_UPDATE_SERVER, to the update server's address parser: a text
// it takes names a host without blanks, control characters, colons or slashes and a port from 1
// to 65535 (4995 when the text names none), and the address written back reads the same.
#include "update/UpdateProtocol.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto address = ParseUpdateServer(text);
    if (!address)
        return 0;
    if (address->host.empty() || address->port == 0)
        __builtin_trap();
    for (const char c : address->host)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == ':' || c == '/')
            __builtin_trap();
    const bool hasPort = text.find(':') != std::string_view::npos;
    if (!hasPort && (address->port != kUpdatePort || address->host != text))
        __builtin_trap();
    if (text.substr(0, address->host.size()) != address->host)
        __builtin_trap();

    const auto again = ParseUpdateServer(address->host + ":" + std::to_string(address->port));
    if (!again || again->host != address->host || again->port != address->port)
        __builtin_trap();
    return 0;
}
