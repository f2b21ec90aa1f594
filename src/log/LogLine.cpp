// The stamp in front of every log line.
#include "log/LogLine.h"

#include "common/Text.h"

std::string StampedLogLine(const Clock& clock, const std::string& text) {
    return DateTimeText(clock.Now()) + "> " + text;
}
