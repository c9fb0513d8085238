#pragma once
// Calls that drive a control's dialog (on the user-interface thread): press=ok|cancel|exit,
// uncheck=N, name=N:TEXT, category=TEXT. A dialog shown is reported once in each state as
// "dialog ID list N [note TEXT]" or "dialog ID error C TEXT", and "dialog ID closed" after it.
#include <string>

namespace controlhost {

bool is_dialog_call(const std::string& call);
bool run_dialog_call(const std::string& call);
// From the calls' thread.
void report_dialog();
// On the user-interface thread.
void report_dialog_here();

}  // namespace controlhost
