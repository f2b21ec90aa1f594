#pragma once
// The program's context: what the program learns about itself once, in main(), and hands to
// what needs it (the main window, the about box, the update window and its check, the file
// helpers), so that none of them asks the system or reads the files for itself.

#include "common/Defaults.h"
#include "update/UpdateProtocol.h"

#include <string>

struct ProgramContext {
    // The program folder (ChooseProgramFolder), without a trailing slash: the settings file,
    // the server list and "InternetUpdate.ini" live there.
    std::string ProgramFolder{};
    // Why the executable's folder was passed over for it, as one line for the user; empty
    // when it was not.
    std::string FolderNote{};
    // The running executable's full path.
    std::string ExecutablePath{};
    // The update server (KELVOR_UPDATE_SERVER, else the maker's); when the environment names
    // none, why not: every update check then shows that in the error box and asks nobody.
    UpdateServerAddress UpdateServer{std::string(kDefaultUpdateServer), kUpdatePort};
    std::string UpdateServerProblem{};
    // From the settings file: the minisign public key line installers must be signed with
    // ("updatekey"), and the largest installer in MiB as written ("maxinstallermb").
    std::string UpdateKey = std::string(kMakerUpdateKey);
    std::string MaxInstallerMB = std::string(kDefaultMaxInstallerMB);
};
