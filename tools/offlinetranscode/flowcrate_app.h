#pragma once
// The application: one transcoder object for the whole run, the main dialog run modally.
#include <string>

class CFlowcrateApp {
 public:
  // The program's exit code: 0 after the dialog closed, 1 when the transcoder object
  // cannot be created (no window is shown then).
  int InitInstance(int argc, char** argv);
};

// The first folder as an unquoted Windows command line gives it: the
// arguments joined with single blanks.
std::string command_line_folder(int argc, char** argv);
