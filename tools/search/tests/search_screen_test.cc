// The search dialog and the protect dialog as a person sees them on an X screen.
#include <sys/fsuid.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include <QAbstractItemView>
#include <QComboBox>
#include <QHeaderView>
#include <QScrollBar>
#include <QLabel>

#include "testkit/screen.h"
#include "tools/search/protect_folder_dlg.h"
#include "tools/search/tests/search_fixture.h"

namespace search_test {
namespace {

using qbx::testkit::layout_faults;

// This thread reaches files as another user, so that root too meets a file it may not read.
class FilesAsUser {
 public:
  explicit FilesAsUser(uid_t uid) : old_(static_cast<uid_t>(::setfsuid(uid))) {}
  ~FilesAsUser() { ::setfsuid(old_); }
  FilesAsUser(const FilesAsUser&) = delete;
  FilesAsUser& operator=(const FilesAsUser&) = delete;

 private:
  uid_t old_;
};

class SearchScreenTest : public SearchTest {
 protected:
  void SetUp() override {
    if (!qbx::testkit::on_x_screen()) GTEST_SKIP() << "no Xvfb";
    SearchTest::SetUp();
    fs::copy_file(DICTIONARY_PATH, base_ / "work" / "QbxSearchDictionary.xml");
  }
};

TEST_F(SearchScreenTest, SearchDialogControlsFitAndDoNotOverlap) {
  open();
  ASSERT_TRUE(qbx::testkit::show_and_wait(dlg_.get()));
  qbx::testkit::grab_screen("search_dialog");
  EXPECT_EQ(layout_faults(dlg_->body()), std::vector<std::string>{});
  // The drop-down stays on its own row, above "Search In".
  EXPECT_LE(kinds()->geometry().bottom(), dlg_->GetDlgItem(IDC_ROOT)->geometry().top());

  // The two buttons that a double click in the corner shows.
  dlg_->OnLButtonDblClk(9, 9);
  settle();
  EXPECT_EQ(layout_faults(dlg_->body()), std::vector<std::string>{});

  // The open list is drawn over the dialog, not as a black box.
  kinds()->showPopup();
  QWidget* popup = kinds()->view()->window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(popup, 10000));
  const QRect area = popup->frameGeometry();
  auto drawn = [&] {
    const QImage shot = qbx::testkit::grab_screen("");
    int black = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x) black += (shot.pixel(x, y) & 0xFFFFFF) == 0;
    return black < area.width() * area.height() / 5;
  };
  EXPECT_TRUE(QTest::qWaitFor(drawn, 5000));
  qbx::testkit::grab_screen("search_dialog_open_list");
  kinds()->hidePopup();
}

// Every column of both lists lies inside the list at the dialog's size, with a long
// folder in each.
TEST_F(SearchScreenTest, ListColumnsFitTheirLists) {
  const fs::path folder = media_ / "a-folder-with-a-name-longer-than-either-list-is-wide-at-the-dialogs-size";
  for (const char* song : {"one.mp3", "two.mp3", "three.mp3"}) touch(folder / song);
  open();
  ASSERT_TRUE(qbx::testkit::show_and_wait(dlg_.get()));
  search(folder, 0);
  ASSERT_EQ(dlg_->Results().size(), 1u);
  ASSERT_EQ(dlg_->AddFavourite(folder.string(), 0), 1);
  settle();
  qbx::testkit::grab_screen("search_dialog_columns");
  for (int id : {IDC_RESULTS, IDC_FAVOURITES}) {
    SCOPED_TRACE(id);
    QTreeWidget* list = view(id);
    const QHeaderView* header = list->header();
    const int room = list->viewport()->width();
    for (int c = 0; c < header->count(); ++c) {
      SCOPED_TRACE(c);
      EXPECT_GE(header->sectionViewportPosition(c), 0);
      EXPECT_LE(header->sectionViewportPosition(c) + header->sectionSize(c), room);
      EXPECT_GT(header->sectionSize(c), 0);
    }
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
  }
  // The files column keeps its width and shows its count and heading whole.
  QTreeWidget* results = view(IDC_RESULTS);
  EXPECT_EQ(results->header()->sectionSize(1), 62);
  EXPECT_GE(62, results->fontMetrics().horizontalAdvance(results->headerItem()->text(1)));
  EXPECT_EQ(dlg_->Results().front().second, "3");
}

TEST_F(SearchScreenTest, StatusShowsWhyAFavouritesFileInALongRootDidNotLoad) {
  // A data root deep below a long folder, as a service's or an admin's may be.
  const fs::path root = base_ / "data-root-of-the-media-services-on-this-pc" / "shared-by-every-box-in-the-house" /
                        "kept-here-by-the-administrator";
  ::setenv("QBX_ROOT", root.c_str(), 1);
  const fs::path temp = root / "Users" / "Public" / "Tranwick Quorvale" / "users" / "Default" / "Temp";
  fs::create_directories(temp);
  // The folders may be passed by anyone, as a service's data root is.
  fs::permissions(base_, fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> spoil;
    const char* reason;
  } cases[] = {
      {"directory", [](const fs::path& f) { fs::create_directory(f); }, "Is a directory"},
      {"garbage", [](const fs::path& f) { qbx::testkit::write_file(f, "<Root><FOLDER>"); }, "not a favourites document"},
      {"unreadable",
       [](const fs::path& f) {
         qbx::testkit::write_file(f, "<Root><FOLDER>");
         fs::permissions(f, fs::perms::none);
       },
       "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(temp / "musi_favs.xml");
    c.spoil(temp / "musi_favs.xml");
    {
      std::optional<FilesAsUser> other;
      if (::geteuid() == 0) other.emplace(65534);  // nobody
      open();
    }
    ASSERT_TRUE(qbx::testkit::show_and_wait(dlg_.get()));
    qbx::testkit::grab_screen(std::string("search_dialog_status_") + c.name);
    auto* status = qobject_cast<QLabel*>(dlg_->GetDlgItem(IDC_STATUS));
    ASSERT_NE(status, nullptr);
    const std::string shown = status->text().toStdString();
    const std::string ending = std::string("musi_favs.xml: ") + c.reason;
    ASSERT_GE(shown.size(), ending.size()) << shown;
    EXPECT_EQ(shown.substr(shown.size() - ending.size()), ending);
    // Cut in its middle: the root's beginning is seen, the whole path is under the cursor.
    EXPECT_EQ(shown.rfind(base_.string(), 0), 0u) << shown;
    EXPECT_EQ(status->toolTip().toStdString(), (temp / "musi_favs.xml").string() + ": " + c.reason);
    EXPECT_EQ(layout_faults(dlg_->body()), std::vector<std::string>{});
    dlg_.reset();
  }
}

TEST_F(SearchScreenTest, RadioOnAFreshDataRootShowsNoMessage) {
  open();
  ASSERT_TRUE(qbx::testkit::show_and_wait(dlg_.get()));
  choose_kind(3);
  settle();
  qbx::testkit::grab_screen("search_dialog_radio_fresh");
  EXPECT_EQ(qobject_cast<QLabel*>(dlg_->GetDlgItem(IDC_STATUS))->text().toStdString(), "Idle");
  EXPECT_EQ(text(IDC_FAVOURITES_HEADING), "Radio Favourites");
  EXPECT_EQ(view(IDC_FAVOURITES)->topLevelItemCount(), 0);
}

TEST_F(SearchScreenTest, ProtectDialogControlsFit) {
  CProtectFolderDlg d;
  d.Init();
  ASSERT_TRUE(qbx::testkit::show_and_wait(&d));
  qbx::testkit::grab_screen("protect_folder_dialog");
  EXPECT_EQ(layout_faults(d.body()), std::vector<std::string>{});
}

}  // namespace
}  // namespace search_test
