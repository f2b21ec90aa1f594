// "InternetUpdate.ini": the update window's place and size.
#include "update/InternetUpdateIni.h"

#include "common/Text.h"
#include "config/IniValues.h"
#include "platform/SafeFile.h"

#include <SimpleIni.h>

#include <algorithm>
#include <new>

namespace {

constexpr const char* kSection = "InternetUpdate";

// Pairs each key name with a pointer to the matching WindowBounds member, so that reading and
// writing share one table and one order.
struct Key {
    const char* name;
    int WindowBounds::*field;
};
// In the order in which they are read and written.
constexpr Key kKeys[] = {{"Left", &WindowBounds::Left},
                         {"Top", &WindowBounds::Top},
                         {"Height", &WindowBounds::Height},
                         {"Width", &WindowBounds::Width}};

void Load(CSimpleIniA& ini, const std::string& bytes) {
    // With spaces off, keys are written as "Key=value" with nothing around '='.
    ini.SetSpaces(false);
    const std::string text = WithoutUnclosedSections(bytes);
    // Any failure to parse the text is raised as std::bad_alloc.
    if (ini.LoadData(text.data(), text.size()) < 0)
        throw std::bad_alloc();
}

} // namespace

// A file that cannot be read is parsed as empty text, so every key falls back to defaults. A key
// that is present but not a whole number also gets its default.
WindowBounds ReadWindowBounds(const std::string& path, const WindowBounds& defaults) {
    WindowBounds bounds = defaults;
    CSimpleIniA ini(false, false, false);
    Load(ini, ReadWholeFile(path).value_or(std::string()));
    for (const Key& key : kKeys)
        if (const char* value = ini.GetValue(kSection, key.name, nullptr))
            bounds.*key.field = ParseWholeNumber(value).value_or(defaults.*key.field);
    return bounds;
}

void WriteWindowBounds(const std::string& path, const WindowBounds& bounds) {
    CSimpleIniA ini(false, false, false);
    Load(ini, ReadWholeFile(path).value_or(std::string()));
    // The existing file was loaded first, and forceReplace overwrites each key in place, so other
    // sections and keys survive the rewrite.
    for (const Key& key : kKeys)
        ini.SetValue(kSection, key.name, IntToText(bounds.*key.field).c_str(), nullptr, true);
    std::string text;
    ini.Save(text);
    WriteFileAtomically(path, GuardLeadingMark(std::move(text)));
}

// A non-positive area width or height returns saved unchanged. Otherwise the size is clamped first
// and the place second. Example: area 0, 0, 1920 by 1080 with saved Left 1800 and Width 400 keeps
// Width 400 and moves Left to 1520, so the window ends at the area's right edge.
WindowBounds FitWindowBounds(const WindowBounds& saved, const WindowBounds& area, int minWidth,
                             int minHeight) {
    const auto fit = [](int place, int size, int areaPlace, int areaSize) {
        // Because size is at most areaSize here, the upper bound is never below areaPlace.
        return std::clamp(place, areaPlace, areaPlace + areaSize - size);
    };
    if (area.Width <= 0 || area.Height <= 0)
        return saved;
    WindowBounds bounds;
    // The lower bound is capped at the area's size so the clamp's low bound never exceeds its high
    // one, even when the minimum is larger than the area.
    bounds.Width = std::clamp(saved.Width, std::min(minWidth, area.Width), area.Width);
    bounds.Height = std::clamp(saved.Height, std::min(minHeight, area.Height), area.Height);
    bounds.Left = fit(saved.Left, bounds.Width, area.Left, area.Width);
    bounds.Top = fit(saved.Top, bounds.Height, area.Top, area.Height);
    return bounds;
}
