#pragma once
// Where the program keeps its files: $KELVOR_HOME when set; else the executable's folder
// when it is writable (the portable layout); else $XDG_CONFIG_HOME/kelvor, created on demand.

#include <string>

// The folder, without a trailing slash.
std::string ProgramFolder();
// The running executable's full path.
std::string ExecutablePath();
