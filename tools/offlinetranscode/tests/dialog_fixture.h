/*
 * Builds each dialog test on a private environment: a temporary registry, root and debug log, the
 * test transcoder registered under the real class id, and recorded message boxes. SetUp must
 * complete before open, which creates the dialog on the shared transcoder and runs its posted
 * messages. TearDown destroys the dialog before releasing the transcoder. The helpers drive the
 * dialog by command id and read control text and lists.
 */
#pragma once
// The dialog on a fake transcoder registered in a registry of the test's own.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>

#include "platform/com/runtime.h"
#include "testkit/command.h"
#include "testkit/scripted_answers.h"
#include "testkit/temp_dir.h"
#include "tools/offlinetranscode/flowcrate_dlg.h"
#include "tools/offlinetranscode/resource.h"
#include "tools/offlinetranscode/tests/fake_transcoder.h"

namespace offline_test {

namespace fs = std::filesystem;

class DialogTest : public ::testing::Test {
 protected:
  // The registry, root folder and debug log are pointed into this test's temporary folder, so no
  // test sees another's favourites or registration.
  void SetUp() override {
    ::setenv("QBX_REGISTRY", (dir_.path() / "registry").c_str(), 1);
    ::setenv("QBX_ROOT", (dir_.path() / "root").c_str(), 1);
    ::setenv("QBX_DEBUG_LOG", (dir_.path() / "debug.log").c_str(), 1);
    // Registers the test transcoder silently in that registry; the CoCreateInstance below then
    // gets it through the real class id.
    ASSERT_EQ(qbx::testkit::run({QBXREGSVR_PATH, "/s", FAKE_TRANSCODER_PATH}).code, 0);
    ASSERT_EQ(CoCreateInstance(CLSID_Transcoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITranscoder,
                               reinterpret_cast<void**>(&transcoder_)),
              S_OK);
    // The test's own interface scripts start results and chunk delays and reads back the call log.
    ASSERT_EQ(transcoder_->QueryInterface(IID_IFakeTranscoder, reinterpret_cast<void**>(&fake_)), S_OK);
    media_ = dir_.path() / "media";
    fs::create_directories(media_);
    // Clears queued answers and recorded boxes, then makes the UI layer record them instead of
    // showing real windows.
    qbx::ui::testing::reset();
    qbx::ui::testing::enable(true);
  }

  void TearDown() override {
    // The dialog goes first, while the transcoder it holds is still alive.
    dlg_.reset();
    if (fake_) fake_->Release();
    if (transcoder_) {
      // Clearing the callback leaves the transcoder with no pointer into the dialog that was just
      // destroyed.
      transcoder_->SetCallback(0, nullptr);
      transcoder_->Release();
    }
    qbx::ui::testing::reset();
    qbx::ui::testing::enable(false);
    // The dialog changes the current folder to the folder it shows, so the next test starts from a
    // folder that still exists.
    fs::current_path(fs::temp_directory_path());
    for (const char* v : {"QBX_REGISTRY", "QBX_ROOT", "QBX_DEBUG_LOG"}) ::unsetenv(v);
  }

  // Opens the dialog as the program does with this command line, and lets the first
  // entry load.
  void open(const std::string& command_line) {
    // Each call replaces any earlier dialog, so a test can reopen on other folders or command
    // lines.
    dlg_ = std::make_unique<CFlowcrateDlg>(transcoder_, command_line);
    dlg_->Init();
    settle();
  }

  // Runs the posted messages.
  static void settle() {
    // Five rounds are run because a handler of a posted message may post another, such as loading
    // the first entry after listing.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }

  // Spins the event loop until done returns true or ms elapses, so progress timers and
  // cross-thread signals keep running while the test waits.
  static bool wait_for(const std::function<bool()>& done, int ms = 10000) { return QTest::qWaitFor(done, ms); }

  std::string log() const {
    BSTR b = nullptr;
    fake_->GetLog(&b);
    std::string s = qbx::com::bstr_to_utf8(b);
    SysFreeString(b);
    return s;
  }

  void click(int id) const { dlg_->SendCommand(id); }
  std::string text(int id) const { return dlg_->GetDlgItemText(id); }
  std::vector<std::string> list(int id) const {
    std::vector<std::string> names;
    for (int i = 0; i < dlg_->ListGetCount(id); ++i) names.push_back(dlg_->ListGetText(id, i));
    return names;
  }

  qbx::testkit::TempDir dir_;
  fs::path media_;
  ITranscoder* transcoder_ = nullptr;
  IFakeTranscoder* fake_ = nullptr;
  std::unique_ptr<CFlowcrateDlg> dlg_;
};

}  // namespace offline_test
