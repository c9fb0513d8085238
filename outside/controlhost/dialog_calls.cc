/*
 * Recognizes a dialog call by its leading prefix; running one always fails, and reporting does
 * nothing.
 */
#include "outside/controlhost/dialog_calls.h"

namespace controlhost {

bool is_dialog_call(const std::string& call) {
  for (const char* p : {"press=", "uncheck=", "name=", "category="})
    if (call.rfind(p, 0) == 0) return true;
  return false;
}

bool run_dialog_call(const std::string&) { return false; }

void report_dialog() {}

}  // namespace controlhost
