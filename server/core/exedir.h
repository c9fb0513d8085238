#pragma once
#include <string>

namespace zelsms {

// The program folder, ending in "/"; ends the process with -1 when it cannot be found.
const std::string& sms_exedir();
// The folder of the log and the history, ending in "/": the service's state folder
// (systemd's STATE_DIRECTORY), else the program folder.
const std::string& sms_statedir();

}  // namespace zelsms
