// Stand-ins for tests.
#include "support/Fakes.h"

#include "common/Text.h"

#include <cstdlib>
#include <ctime>
#include <stdexcept>

ScopedTZ::ScopedTZ(const std::string& tz) {
    // Holds nullopt when TZ was unset, so the destructor can tell unset apart from empty.
    if (const char* old = std::getenv("TZ"))
        FOld = old;
    setenv("TZ", tz.c_str(), 1);
    // tzset makes local-time conversions pick up the new TZ at once.
    tzset();
}

ScopedTZ::~ScopedTZ() {
    if (FOld)
        setenv("TZ", FOld->c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

std::string ColourName(TColor colour) {
    switch (colour) {
    case clBlack:
        return "black";
    case clRed:
        return "red";
    case clGreen:
        return "green";
    default:
        // Any other colour is named by its number, as "colour" followed by the integer.
        return "colour" + std::to_string(colour);
    }
}

void RecordingOwner::SetStatusLine(const std::string& text, TColor colour) {
    Events.push_back("status|" + ColourName(colour) + "|" + text);
}

std::string RecordingOwner::ServerAt(int index) const {
    // An out-of-range index throws std::out_of_range naming the index.
    if (index < 0 || index >= ServerCount())
        throw std::out_of_range("server list read past its end at " + std::to_string(index));
    return Servers[static_cast<std::size_t>(index)];
}

std::vector<std::string> RecordingOwner::Only(const std::string& prefix) const {
    std::vector<std::string> out;
    // rfind(prefix, 0) is a starts-with test, so an empty prefix matches every event.
    for (const std::string& e : Events)
        if (e.rfind(prefix, 0) == 0)
            out.push_back(e.substr(prefix.size()));
    return out;
}
