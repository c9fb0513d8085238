#pragma once
#include <string>

namespace zelsms {

// The program folder, ending in "/"; ends the process with -1 when it cannot be found.
const std::string& sms_exedir();

}  // namespace zelsms
