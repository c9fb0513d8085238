/*
 * Tests Dialog through ProbeDialog, which records each callback it gets as a string in seen, so
 * tests can check both which events arrived and their order. UiTest resets and enables the test
 * hooks around every test, so message boxes and folder pickers take queued answers and are logged
 * instead of waiting on a person.
 */
#include "platform/ui/dialog.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "platform/ui/desktop_box.h"
#include "platform/ui/folder_browser.h"
#include "platform/ui/message_box.h"
#include "testkit/scoped_env.h"
#include "testkit/scripted_answers.h"

namespace {

using qbx::ui::Control;
using qbx::ui::Dialog;
using qbx::ui::DialogTemplate;
using qbx::ui::Notify;

// Four controls with ids 10 to 13 and one menu whose id-0 entry is a separator.
const DialogTemplate kTemplate = {
    7, "Probe", 200, 100,
    {{10, Control::PushButton, "&Go", 4, 8, 40, 14},
     {11, Control::ListBox, "", 50, 8, 80, 60},
     {12, Control::CheckBox, "Tick", 4, 30, 40, 10},
     {13, Control::Text, "", 4, 80, 100, 8}},
    {{"&File", {{100, "E&xit"}, {0, ""}, {101, "Other"}}}},
};

class ProbeDialog : public Dialog {
 public:
  ProbeDialog() : Dialog(kTemplate) {}
  std::vector<std::string> seen;

 protected:
  void OnInitDialog() override { seen.push_back("init"); }
  void OnCommand(int id) override { seen.push_back("command " + std::to_string(id)); }
  void OnNotify(int id, Notify code, int) override {
    if (code == Notify::SelChange) seen.push_back("selchange " + std::to_string(id));
  }
  void OnMessage(UINT msg, WPARAM w, LPARAM) override {
    seen.push_back("message " + std::to_string(msg) + " " + std::to_string(w));
  }
  void OnTimer(UINT_PTR id) override {
    seen.push_back("timer " + std::to_string(id));
    // Killing the timer in its own handler makes it fire once, which the posted-message test
    // checks with HasTimer.
    KillTimer(id);
  }
  void OnInitMenuPopup(int index) override { seen.push_back("menu " + std::to_string(index)); }
};

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qbx::ui::testing::reset();
    qbx::ui::testing::enable(true);
  }
  void TearDown() override {
    qbx::ui::testing::reset();
    qbx::ui::testing::enable(false);
  }
};

TEST_F(UiTest, ControlsAreFoundByIdAndPlacedInDialogUnits) {
  ProbeDialog d;
  auto* go = qobject_cast<QPushButton*>(d.GetDlgItem(10));
  ASSERT_NE(go, nullptr);
  EXPECT_EQ(d.GetDlgItem(99), nullptr);
  EXPECT_EQ(go->geometry(), QRect(d.DialogUnitsX(4), d.DialogUnitsY(8), d.DialogUnitsX(40), d.DialogUnitsY(14)));
  // Four horizontal units make the average width of the letters, eight units a line.
  const QFontMetrics fm(d.font());
  // The average width is (advance of the 52 letters / 26 + 1) / 2, and 400 horizontal units are
  // 100 of those averages; a pixel of rounding is allowed.
  EXPECT_NEAR(d.DialogUnitsX(400), 100 * (fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26.0 + 1) / 2, 1);
  EXPECT_EQ(d.DialogUnitsY(8), fm.height());
  d.SetDlgItemText(13, "Size: 5 bytes");
  EXPECT_EQ(d.GetDlgItemText(13), "Size: 5 bytes");
  EXPECT_EQ(d.GetDlgItemText(10), "&Go");
  d.EnableItem(10, false);
  EXPECT_FALSE(d.IsItemEnabled(10));
  // Re-enabled through the widget so the click reaches OnCommand.
  go->setEnabled(true);
  go->click();
  d.CheckDlgButton(12, true);
  EXPECT_TRUE(d.IsDlgButtonChecked(12));
  // The second Init adds nothing: OnInitDialog runs once, and the click logged before it comes
  // first.
  d.Init();
  d.Init();
  EXPECT_EQ(d.seen, (std::vector<std::string>{"command 10", "init"}));
}

TEST_F(UiTest, ListSortsIgnoringCaseAndOnlyTheUserSelectionNotifies) {
  ProbeDialog d;
  // Case-blind order puts "C.qbx" between "b.wma" and "Song.WMA".
  for (const char* name : {"b.wma", "Song.WMA", "a.avi", "C.qbx"}) d.ListAddString(11, name);
  std::vector<std::string> names;
  for (int i = 0; i < d.ListGetCount(11); ++i) names.push_back(d.ListGetText(11, i));
  EXPECT_EQ(names, (std::vector<std::string>{"a.avi", "b.wma", "C.qbx", "Song.WMA"}));
  EXPECT_EQ(d.ListGetCurSel(11), -1);
  // Setting the selection from code sends no notification; only the widget's own change below
  // does.
  d.ListSetCurSel(11, 2);
  EXPECT_EQ(d.ListGetCurSel(11), 2);
  EXPECT_TRUE(d.seen.empty());
  qobject_cast<QListWidget*>(d.GetDlgItem(11))->setCurrentRow(1);
  EXPECT_EQ(d.seen, (std::vector<std::string>{"selchange 11"}));
  d.ListResetContent(11);
  EXPECT_EQ(d.ListGetCount(11), 0);
  EXPECT_EQ(d.ListGetCurSel(11), -1);
}

TEST_F(UiTest, PostedMessagesAndTimersRunLaterInOrder) {
  ProbeDialog d;
  d.PostMessage(0x8002, 1, 0);
  d.PostMessage(0x8004, 2, 0);
  d.SetTimer(55, 10);
  EXPECT_TRUE(d.seen.empty());
  EXPECT_TRUE(QTest::qWaitFor([&] { return d.seen.size() == 3; }, 5000));
  // seen prints message numbers in decimal: 0x8002 is 32770.
  EXPECT_EQ(d.seen, (std::vector<std::string>{"message 32770 1", "message 32772 2", "timer 55"}));
  EXPECT_FALSE(d.HasTimer(55));
}

TEST_F(UiTest, MenusRunCommandsAndCanBeRebuilt) {
  ProbeDialog d;
  EXPECT_EQ(d.MenuItems(0), (std::vector<std::pair<int, std::string>>{{100, "E&xit"}, {0, ""}, {101, "Other"}}));
  // Deleting "Other" and appending 1000 leaves three items, the new one at index 2.
  d.MenuDeleteAt(0, 2);
  d.MenuAppend(0, 1000, "Videos");
  EXPECT_EQ(d.MenuItemCount(0), 3);
  d.GetSubMenu(0)->actions().at(2)->trigger();
  // aboutToShow reaches OnInitMenuPopup with the menu's index.
  emit d.GetSubMenu(0)->aboutToShow();
  EXPECT_EQ(d.seen, (std::vector<std::string>{"command 1000", "menu 0"}));
}

TEST_F(UiTest, BoxesTakeQueuedAnswersAndAreLogged) {
  qbx::ui::testing::queue_box_answer(IDNO);
  // The queued IDNO is used by this box only; the next box gets no answer from the queue.
  EXPECT_EQ(MessageBox(nullptr, "Sure?", "Clear", MB_YESNO | MB_ICONQUESTION), IDNO);
  // Without an answer a box gives its first button.
  EXPECT_EQ(MessageBox(nullptr, "Sure?", "Clear", MB_YESNO), IDYES);
  EXPECT_EQ(MessageBox(nullptr, "Bad", "Media error", MB_OK | MB_ICONEXCLAMATION), IDOK);
  MessageBeep(0);
  MessageBeep(MB_ICONHAND);
  const auto boxes = qbx::ui::testing::shown_boxes();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].icon, MB_ICONQUESTION);
  // The icon field is zero when the flags name no icon.
  EXPECT_EQ(boxes[1].icon, 0u);
  EXPECT_EQ(boxes[2].text, "Bad");
  EXPECT_EQ(boxes[2].title, "Media error");
  EXPECT_EQ(boxes[2].icon, MB_ICONEXCLAMATION);
  EXPECT_EQ(qbx::ui::testing::beeps(), (std::vector<UINT>{0, MB_ICONHAND}));
}

TEST_F(UiTest, FolderPickerGivesOnlyAcceptedExistingFolders) {
  const std::string here = std::filesystem::temp_directory_path().string();
  qbx::ui::FolderBrowse options{"Pick", "", "", "", false, nullptr};
  struct Case {
    std::optional<std::string> queued;
    bool accept;
    std::optional<std::string> expected;
  };
  // Each case queues one answer that the call after it takes: a real folder, a cancel, a missing
  // folder and a folder the accept callback refuses.
  const Case cases[] = {
      {here, true, here},
      {std::nullopt, true, std::nullopt},          // cancelled
      {here + "/no such folder", true, std::nullopt},
      {here, false, std::nullopt},                 // refused by the owner
  };
  for (const Case& c : cases) {
    qbx::ui::testing::queue_folder(c.queued);
    // The lambda holds c by reference, valid for this iteration's call.
    options.accept = [&](const std::string&) { return c.accept; };
    EXPECT_EQ(qbx::ui::browse_for_folder(nullptr, options), c.expected);
  }
  // Nothing queued: cancelled, never waiting for a person.
  EXPECT_EQ(qbx::ui::browse_for_folder(nullptr, options), std::nullopt);
  // Five pickers were logged: the four cases and the one with an empty queue.
  EXPECT_EQ(qbx::ui::testing::shown_dialogs().size(), 5u);
}

TEST_F(UiTest, DesktopBoxesAndOpenDialogWithoutAScreen) {
  const std::string log = ::testing::TempDir() + "/desktop_box_headless.log";
  qbx::testkit::ScopedEnv debug_log("QBX_DEBUG_LOG", log);
  // Removed so the log holds only this test's lines.
  std::remove(log.c_str());
  // Test hooks on: the box is logged and answered, the line written.
  qbx::ui::desktop_box("Filter Name: Fake\n", "Fake", "Filter Name", MB_OK);
  ASSERT_EQ(qbx::ui::testing::shown_boxes().size(), 1u);
  EXPECT_EQ(qbx::ui::testing::shown_boxes()[0].title, "Filter Name");
  qbx::ui::testing::queue_folder("/tmp/rec.mpg");
  // The explicit length keeps the embedded null that a plain C-string constructor would stop at;
  // the queued folder also answers the Open dialog.
  EXPECT_EQ(qbx::ui::open_file_dialog(std::string("MPEG Files (*.mpg)\0*.mpg\0", 24)), "/tmp/rec.mpg");
  // No screen (offscreen here) and no hooks: only the line, and the Open dialog cancels.
  qbx::ui::testing::enable(false);
  EXPECT_FALSE(qbx::ui::has_display());
  qbx::ui::desktop_box("Could not get the filter info\n", "Could not get the filter info", "Error", MB_ICONERROR);
  EXPECT_EQ(qbx::ui::open_file_dialog(std::string("MPEG Files (*.mpg)\0*.mpg\0", 24)), std::nullopt);
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  // Both lines reach the log, with hooks on and with them off.
  EXPECT_EQ(text, "Filter Name: Fake\nCould not get the filter info\n");
}

}  // namespace
