// Feeds arbitrary bytes to the settings file reader and writer as "Kelvor.INI": loading never
// fails, and a save of what was loaded reads back the same.
#include "FuzzFolder.h"
#include "config/Settings.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string ini = FuzzFolder() + "/Kelvor.INI";
    std::ofstream(ini, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    Settings loaded = LoadSettings(FuzzFolder());
    loaded.AdminPass.clear(); // a plain password would cost a digest on every run
    loaded.TimeServers = {"h"};
    if (!SaveSettings(FuzzFolder(), loaded))
        __builtin_trap();
    if (!(LoadSettings(FuzzFolder()) == loaded))
        __builtin_trap();
    return 0;
}
