#pragma once
// The autostart component: writes and removes the entry that starts a program with the
// user's session, through the platform's autostart entries (XDG autostart on Linux).
//
// Root, Key and Access are kept for the forms that set them; the two operations consult none
// of them and always try the machine-wide place first.

#include "common/Qor_component.h"
#include "platform/Autostart.h"

#include <memory>
#include <string>

enum class troottype {
    _HKEY_CLASSES_ROOT,
    _HKEY_CURRENT_USER,
    _HKEY_LOCAL_MACHINE,
    _HKEY_USERS,
    _HKEY_CURRENT_CONFIG,
};

enum class taccesstype { as_all, as_write, as_read, as_query };

class TQor_registry : public TQor_Custom_Component {
public:
    explicit TQor_registry(
        std::unique_ptr<AutostartEntries> entries = std::make_unique<XdgAutostart>());

    troottype Root = troottype::_HKEY_CURRENT_USER;
    std::string Key;
    taccesstype Access = taccesstype::as_all;

    // Writes the entry `name` that starts the program at path. False when no file exists at
    // path or no place takes the entry (nothing is written then). A write that fails raises
    // KelvorError "Failed to set data for '<name>'".
    bool AddToRun(const std::string& name, const std::string& path);
    // Removes the entry `name` wherever it is; true when one was removed.
    bool RemoveFromRun(const std::string& name);

private:
    std::unique_ptr<AutostartEntries> FEntries;
};
