// The autostart component.
#include "config/Qor_registry.h"

#include "common/Error.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

TQor_registry::TQor_registry(std::unique_ptr<AutostartEntries> entries)
    : TQor_Custom_Component("r1.10/"), FEntries(std::move(entries)) {}

bool TQor_registry::AddToRun(const std::string& name, const std::string& path) {
    std::error_code ec;
    if (!fs::exists(path, ec) || fs::is_directory(path, ec))
        return false;
    try {
        return FEntries->Add(name, path);
    } catch (const std::system_error&) {
        throw KelvorError("Failed to set data for '" + name + "'");
    }
}

bool TQor_registry::RemoveFromRun(const std::string& name) {
    return FEntries->Remove(name);
}
