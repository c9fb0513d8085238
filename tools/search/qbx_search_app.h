#pragma once
// QbxSearch: the program runs its dialog and ends.

class CQbxSearchApp {
 public:
  // 0: the program ends after the dialog.
  int InitInstance(int argc, char** argv);
};
