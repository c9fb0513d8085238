// Dialog templates on a real X screen: the drop-down's template height is its open list,
// texts fit at the dialog's font, and the open list is drawn.
#include <QAbstractItemView>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>
#include <QComboBox>
#include <QTest>
#include <gtest/gtest.h>

#include "platform/ui/desktop_box.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message_box.h"
#include "testkit/scoped_env.h"
#include "testkit/screen.h"

namespace {

using qbx::ui::Control;
using qbx::ui::Dialog;
using qbx::ui::DialogTemplate;

// Narrow controls with texts that need all of their room at Windows's font.
const DialogTemplate kTight = {
    9, "Tight", 260, 120,
    {{-1, Control::Text, "Media Type:", 7, 9, 44, 8},
     {20, Control::DropDown, "", 54, 7, 90, 60},
     {21, Control::CheckBox, "Include Removable Media", 150, 7, 100, 12},
     {-1, Control::Text, "Search In:", 7, 25, 44, 8},
     {22, Control::Edit, "", 54, 23, 120, 13},
     {23, Control::PushButton, "<- Remove", 199, 23, 42, 14},
     {-1, Control::Text, "Add a 4 digit password to protect this folder.", 7, 45, 120, 20},
     {24, Control::PushButton, "Set Media &Directory", 7, 80, 80, 14}},
    {}};

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qbx::testkit::on_x_screen()) GTEST_SKIP() << "no Xvfb";
  }
};

TEST_F(ScreenTest, DropDownIsOneLineAndTextsFit) {
  Dialog d(kTight);
  auto* combo = qobject_cast<QComboBox*>(d.GetDlgItem(20));
  ASSERT_NE(combo, nullptr);
  combo->addItems({"Music", "Videos", "Pictures", "Radio Stations"});
  ASSERT_TRUE(qbx::testkit::show_and_wait(&d));
  qbx::testkit::grab_screen("ui_tight_dialog");
  EXPECT_EQ(qbx::testkit::layout_faults(d.body()), std::vector<std::string>{});
  // The closed box is a line high, far less than the template's 60 units of list.
  EXPECT_LT(combo->height(), d.DialogUnitsY(16));
  EXPECT_LE(combo->geometry().bottom(), d.GetDlgItem(22)->geometry().top());
}

TEST_F(ScreenTest, OpenListIsDrawnNotBlack) {
  Dialog d(kTight);
  auto* combo = qobject_cast<QComboBox*>(d.GetDlgItem(20));
  combo->addItems({"Music", "Videos", "Pictures", "Radio Stations"});
  ASSERT_TRUE(qbx::testkit::show_and_wait(&d));
  combo->showPopup();
  QWidget* popup = combo->view()->window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(popup, 10000));
  // Wait until the list's rows are on the screen, then count black pixels in it.
  QImage shot;
  const QRect area = popup->frameGeometry();
  auto black_share = [&] {
    shot = qbx::testkit::grab_screen("");
    int black = 0, all = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x, ++all)
        black += (shot.pixel(x, y) & 0xFFFFFF) == 0;
    return all ? double(black) / all : 1.0;
  };
  EXPECT_TRUE(QTest::qWaitFor([&] { return black_share() < 0.2; }, 5000)) << "black share " << black_share();
  qbx::testkit::grab_screen("ui_open_drop_down");
  // The open list fits the template's height below the box's top.
  EXPECT_LE(area.height(), d.DialogUnitsY(60));
  combo->hidePopup();
}

}  // namespace

namespace {

// A box of a filter or the transcoder: on a screen it is shown (and waits on this
// thread), and the debugger line is written as well.
TEST_F(ScreenTest, DesktopBoxIsShownOnTheScreenAndLogged) {
  const std::string log = ::testing::TempDir() + "/desktop_box.log";
  qbx::testkit::ScopedEnv debug_log("QBX_DEBUG_LOG", log);
  std::remove(log.c_str());
  ASSERT_TRUE(qbx::ui::has_display());
  std::string seen;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible() || !box->windowHandle() || !box->windowHandle()->isExposed()) return;
    // Once drawn: the box's area holds more than one colour.
    const QImage shot = qbx::testkit::grab_screen("");
    const QRect r = box->frameGeometry() & shot.rect();
    bool drawn = false;
    for (int y = r.top(); y <= r.bottom() && !drawn; y += 2)
      for (int x = r.left(); x <= r.right() && !drawn; x += 2) drawn = shot.pixel(x, y) != shot.pixel(r.topLeft());
    if (!drawn) return;
    seen = box->windowTitle().toStdString() + "|" + box->text().toStdString();
    qbx::testkit::grab_screen("desktop_box");
    box->button(QMessageBox::Ok)->click();
  });
  closer.start(50);
  qbx::ui::desktop_box("Format Selection: Upstream filter cannot provide this type\n",
                       "Upstream filter cannot provide this type", "Format Selection", MB_OK | MB_ICONWARNING);
  closer.stop();
  EXPECT_EQ(seen, "Format Selection|Upstream filter cannot provide this type");
  std::ifstream in(log);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "Format Selection: Upstream filter cannot provide this type");
}

}  // namespace
