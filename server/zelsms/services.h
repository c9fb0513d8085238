#pragma once
// The long-running service threads of zelsms, started in this order once start-up is done.
namespace zelsms {

// Each ends the process with -1 when its thread cannot be created.
void start_services();

}  // namespace zelsms
