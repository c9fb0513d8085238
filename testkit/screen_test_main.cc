// GoogleTest under a QApplication on an X screen of the test's own (Xvfb). Listing the
// tests needs no screen.
#include <cstdlib>
#include <cstring>
#include <memory>

#include <QApplication>
#include <gtest/gtest.h>

#include "testkit/screen.h"

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing |= std::strcmp(argv[i], "--gtest_list_tests") == 0;
  std::unique_ptr<qbx::testkit::Xvfb> server;
  if (!listing) server = std::make_unique<qbx::testkit::Xvfb>();
  if (server && !server->display().empty()) {
    ::setenv("DISPLAY", server->display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  } else {
    // Without Xvfb the tests see on_x_screen() false and skip.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  int code;
  {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    code = RUN_ALL_TESTS();
  }
  return code;
}

// Qt's X platform plugin opens the session bus through libdbus, which keeps a buffer for
// the life of the process. Its accessibility bridge starts a bus thread on the first label
// that a process which ends soon after may leave behind; Qt is built without frame
// pointers, so only the full unwinder finds the bridge's frame in that allocation.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libfontconfig.so\nleak:QSpiAccessibleBridge\n";
}
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
