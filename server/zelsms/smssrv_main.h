#pragma once
#include <string>

namespace zelsms {

// Prepares the process and starts the service threads, then waits for ever.
[[noreturn]] void smssrv_main();

}  // namespace zelsms
