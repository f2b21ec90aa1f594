// Feeds arbitrary bytes to the settings file reader and writer as "Kelvor.INI": loading never
// fails, and a save of what was loaded reads back the same; only a file holding a NUL byte
// (after its UTF-16 form is read, where it has one) is refused.
#include "FuzzFolder.h"
#include "common/Error.h"
#include "config/FileText.h"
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
    try {
        if (!SaveSettings(FuzzFolder(), loaded))
            __builtin_trap();
    } catch (const KelvorError&) {
        const std::string bytes(reinterpret_cast<const char*>(data), size);
        if (DecodeFileText(bytes).text.find('\0') == std::string::npos)
            __builtin_trap();
        return 0;
    }
    if (!(LoadSettings(FuzzFolder()) == loaded))
        __builtin_trap();
    return 0;
}
