#pragma once
// The dialog in a root folder of the test's own, with scripted menus and message boxes.
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <list>
#include <memory>
#include <string>

#include <QComboBox>
#include <QCoreApplication>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "testkit/scoped_env.h"
#include "testkit/scripted_answers.h"
#include "testkit/temp_dir.h"
#include "tools/search/qbx_search_dlg.h"
#include "tools/search/resource.h"

namespace search_test {

namespace fs = std::filesystem;

class TestDlg : public CQbxSearchDlg {
 public:
  // The entry to choose from the next menu (by position), and the row under the cursor.
  std::deque<int> picks;
  int row_under_cursor = -1;
  std::vector<std::vector<std::string>> menus_shown;
  using CQbxSearchDlg::OnNotify;

 protected:
  int TrackPopupMenu(const std::vector<std::string>& texts) override {
    menus_shown.push_back(texts);
    if (picks.empty()) return -1;
    int p = picks.front();
    picks.pop_front();
    return p;
  }
  int RowUnderCursor(int) override { return row_under_cursor; }
};

class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = dir_.path();
    for (const char* d : {"root", "tmp", "registry", "work", "media"}) fs::create_directories(base_ / d);
    // A test may set these again; all come back as they were with the fixture's end.
    env_.emplace_back("QBX_ROOT", (base_ / "root").string());
    env_.emplace_back("QBX_REGISTRY", (base_ / "registry").string());
    env_.emplace_back("QBX_DEBUG_LOG", (base_ / "debug.log").string());
    env_.emplace_back("TMPDIR", (base_ / "tmp").string());
    env_.emplace_back("LANG", "C");
    for (const char* unset : {"LC_ALL", "LC_MESSAGES", "QBX_MOUNTINFO", "QBX_SYSFS"}) env_.emplace_back(unset, std::nullopt);
    fs::current_path(base_ / "work");
    // The data root as the service's first run leaves it, its folder names in its own case.
    fs::create_directories(base_ / "root" / "Users" / "Public" / "Tranwick Quorvale" / "users" / "Default");
    media_ = base_ / "media";
    qbx::ui::testing::reset();
    qbx::ui::testing::enable(true);
  }

  void TearDown() override {
    dlg_.reset();
    qbx::ui::testing::reset();
    qbx::ui::testing::enable(false);
    fs::current_path(fs::temp_directory_path());
  }

  void open() {
    dlg_ = std::make_unique<TestDlg>();
    dlg_->Init();
    settle();
  }

  static void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  static bool wait_for(const std::function<bool()>& done, int ms = 20000) { return QTest::qWaitFor(done, ms); }

  std::string text(int id) const { return dlg_->GetDlgItemText(id); }
  QComboBox* kinds() const { return qobject_cast<QComboBox*>(dlg_->GetDlgItem(IDC_MEDIA_KIND)); }
  QTreeWidget* view(int id) const { return qobject_cast<QTreeWidget*>(dlg_->GetDlgItem(id)); }

  // The user picks a kind from the drop-down list.
  void choose_kind(int kind) {
    kinds()->setCurrentIndex(kind);
    emit kinds()->activated(kind);
  }

  // Searches the folder for the kind and waits for the end.
  void search(const fs::path& root, int kind) {
    if (kinds()->currentIndex() != kind) choose_kind(kind);
    dlg_->SetDlgItemText(IDC_ROOT, root.string());
    dlg_->SendCommand(IDC_SEARCH);
    ASSERT_TRUE(wait_for([&] { return !dlg_->Search().running(); }));
    settle();
  }

  fs::path shared() const { return dlg_->SharedFolder(); }
  fs::path favs(const char* name) const { return shared() / "Temp" / name; }

  std::vector<std::string> box_texts() const {
    std::vector<std::string> out;
    for (const auto& b : qbx::ui::testing::shown_boxes()) out.push_back(b.text);
    return out;
  }

  qbx::testkit::TempDir dir_;
  std::list<qbx::testkit::ScopedEnv> env_;
  fs::path base_, media_;
  std::unique_ptr<TestDlg> dlg_;
};

inline void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  qbx::testkit::write_file(p, "x");
}

}  // namespace search_test
