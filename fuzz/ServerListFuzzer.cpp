// Feeds arbitrary bytes to the server list reader: every line break ends an entry, and the
// entries written back read the same.
#include "config/ServerList.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const ServerList list = ParseServerList(text);
    std::size_t bytes = 0;
    for (const std::string& entry : list) {
        if (entry.find_first_of("\r\n") != std::string::npos)
            __builtin_trap();
        bytes += entry.size();
    }
    if (bytes > size || ParseServerList(ServerListText(list)) != list)
        __builtin_trap();
    return 0;
}
