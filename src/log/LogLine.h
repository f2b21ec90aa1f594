#pragma once
// The stamp in front of every log line: the date-time text of the clock's Now, then "> ".
// The main window's WriteLogLine and the command line's served lines both stamp with it.

#include "platform/Clock.h"

#include <string>

std::string StampedLogLine(const Clock& clock, const std::string& text);
