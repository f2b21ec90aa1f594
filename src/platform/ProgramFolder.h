#pragma once
// Where the program keeps its files:
// 1. $KELVOR_HOME when it is set;
// 2. else the executable's folder when it is writable and a portable copy's: outside /usr, or
//    under /usr already holding Kelvor.INI or TimeServers.Lst (an installed copy, root's
//    included, never writes into the system's folders);
// 3. else $XDG_CONFIG_HOME/kelvor (~/.config/kelvor), or, with neither XDG_CONFIG_HOME nor
//    HOME set, $XDG_RUNTIME_DIR/kelvor; created 0700 when missing.
// A folder others could change is never used, since its files decide which servers set the
// clock and which key signs an update: an existing folder must be owned by the user (or by
// root) and writable by neither its group nor others. The executable's folder in that state is
// passed over for the next place; any other folder in that state is refused.

#include <string>

struct ProgramFolderChoice {
    // The folder, without a trailing slash.
    std::string folder;
    // Why the executable's folder was passed over, as one line for the user; empty when it
    // was not (taken, not writable, or not asked since $KELVOR_HOME is set).
    std::string passedOver;
};

// Raises KelvorError with a message for the user when the folder to use is refused, or when
// no variable names one.
ProgramFolderChoice ChooseProgramFolder(const std::string& executablePath);

// ChooseProgramFolder(ExecutablePath()).folder. The first time in a process that the
// executable's folder is passed over, the reason goes to the standard error as one line.
std::string ProgramFolder();
// The running executable's full path.
std::string ExecutablePath();

// Why folder may not hold the program's files, in words; empty when it may, and when it does
// not exist.
std::string UnsafeFolderReason(const std::string& folder);
