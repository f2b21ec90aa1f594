// Feeds arbitrary bytes to the reader and writer of "InternetUpdate.ini": reading never fails
// and takes a default only for a key it cannot read; the four values written read back, and
// every other section and key of the file keeps its values.
#include "FuzzFolder.h"
#include "config/IniValues.h"
#include "platform/SafeFile.h"
#include "update/InternetUpdateIni.h"

#include <SimpleIni.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <utility>

namespace {

using IniEntries = std::map<std::pair<std::string, std::string>, std::string>;

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Every section's keys and values as the file's reader sees them, less the window's own keys.
IniEntries OtherEntries(const std::string& path) {
    CSimpleIniA ini(false, false, false);
    ini.SetSpaces(false);
    const std::string text = WithoutUnclosedSections(ReadWholeFile(path).value_or(""));
    if (ini.LoadData(text.data(), text.size()) < 0)
        __builtin_trap();
    IniEntries entries;
    CSimpleIniA::TNamesDepend sections, keys;
    ini.GetAllSections(sections);
    for (const auto& section : sections) {
        ini.GetAllKeys(section.pItem, keys);
        for (const auto& key : keys) {
            // Names are compared without regard to ASCII case.
            const std::string name = Lower(key.pItem);
            if (Lower(section.pItem) == "internetupdate" &&
                (name == "left" || name == "top" || name == "height" || name == "width"))
                continue;
            entries[{section.pItem, key.pItem}] = ini.GetValue(section.pItem, key.pItem, "");
        }
    }
    return entries;
}

bool Same(int a, int b, int defaultA, int defaultB) {
    return a == b || (a == defaultA && b == defaultB);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = FuzzFolder() + "/InternetUpdate.ini";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    // A value either comes from the file, whatever the defaults, or is the default.
    const WindowBounds one{1, 2, 3, 4}, other{-5, -6, -7, -8};
    const WindowBounds a = ReadWindowBounds(path, one), b = ReadWindowBounds(path, other);
    if (!Same(a.Left, b.Left, one.Left, other.Left) || !Same(a.Top, b.Top, one.Top, other.Top) ||
        !Same(a.Height, b.Height, one.Height, other.Height) ||
        !Same(a.Width, b.Width, one.Width, other.Width))
        __builtin_trap();

    const IniEntries before = OtherEntries(path);
    const WindowBounds written{~a.Left, ~a.Top, ~a.Height, ~a.Width};
    WriteWindowBounds(path, written);
    if (ReadWindowBounds(path, one) != written || OtherEntries(path) != before)
        __builtin_trap();
    return 0;
}
