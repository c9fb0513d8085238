#pragma once
// Calls that drive a control's dialog (on the user-interface thread): press=ok|cancel|exit,
// uncheck=N, name=N:TEXT, category=TEXT. A dialog shown is reported once in each state as
// "dialog ID list N" or "dialog ID error C TEXT".
#include <string>

namespace controlhost {

bool is_dialog_call(const std::string& call);
bool run_dialog_call(const std::string& call);
void report_dialog();

}  // namespace controlhost
