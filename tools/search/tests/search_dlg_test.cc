// The dialog: start-up texts, favourites, saving with the music library, protection.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QLabel>
#include <QTimer>

#include "common/musiclib/tests/song_fixture.h"
#include "common/musiclib/xml_map.h"
#include "common/xml/xml.h"
#include "platform/sys/named_mutex.h"
#include "platform/ui/message_box.h"
#include "tools/search/protect_folder_dlg.h"
#include "tools/search/tests/search_fixture.h"

namespace search_test {
namespace {

using qbx::common::CXML;
using qbx::testkit::read_file;
using qbx::testkit::write_file;

// Keeps only the paths, so lists can be compared in order without their protection numbers.
std::vector<std::string> paths_of(const std::vector<CQbxSearchDlg::Favourite>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.path);
  return out;
}

// A favourites file as the engine and this program write it.
void write_favs(const fs::path& file, const std::vector<std::pair<std::string, int>>& folders) {
  // The CurrentFolder pair "FAVORITES" is what the save writes too (checked in
  // MusicSaveWritesFavouritesAndLibrary), so this file looks like one the dialog saved.
  CXML list;
  list.AddPair("CurrentFolder", "FAVORITES");
  for (const auto& [path, pin] : folders) list.AddFile(qbx::common::kKindFolder, path, pin, nullptr, nullptr, nullptr);
  fs::create_directories(file.parent_path());
  // ASSERT in a void helper only ends this helper; the calling test goes on.
  ASSERT_EQ(list.Save(file.string()), 1);
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  // Keeps the permission and special bits; 0xFFFF, which no mode equals, marks a stat failure.
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
}

TEST_F(SearchTest, StartsWithTheDictionaryOrTheBuiltInTexts) {
  open();
  EXPECT_EQ(dlg_->GetWindowText(), "Search Folders");
  EXPECT_EQ(kinds()->count(), 4);
  EXPECT_EQ(kinds()->itemText(3).toStdString(), "Radio Stations");
  EXPECT_EQ(view(IDC_RESULTS)->headerItem()->text(1).toStdString(), "Files");
  EXPECT_EQ(view(IDC_RESULTS)->columnWidth(1), 62);
  EXPECT_EQ(text(IDC_STATUS), "Idle");
  EXPECT_EQ(text(IDC_ROOT), "My Computer");
  for (int id : {IDC_PROTECT, IDC_RELOAD_MUSIDB, IDC_DUMP_ID3, IDC_HIDDEN_TEXT}) EXPECT_TRUE(dlg_->GetDlgItem(id)->isHidden()) << id;
  // The shared folder is the data root's, whose favourites are made at start.
  EXPECT_EQ(shared(), base_ / "root" / "Users" / "Public" / "Tranwick Quorvale" / "users" / "Default");
  for (const char* f : {"musi_favs.xml", "vide_favs.xml", "pict_favs.xml"}) EXPECT_TRUE(fs::exists(favs(f))) << f;
  EXPECT_FALSE(fs::exists(favs("radi_favs.xml")));
  // One favourite is there from start, which AddFavourite later relies on when it looks at the
  // last rows.
  EXPECT_EQ(dlg_->Favourites().size(), 1u);

  // The top-left double click shows the two hidden buttons.
  dlg_->OnLButtonDblClk(12, 3);
  // A double click at (12,3) leaves the buttons hidden, while one at (9,9) shows them.
  EXPECT_TRUE(dlg_->GetDlgItem(IDC_RELOAD_MUSIDB)->isHidden());
  dlg_->OnLButtonDblClk(9, 9);
  EXPECT_FALSE(dlg_->GetDlgItem(IDC_RELOAD_MUSIDB)->isHidden());
  EXPECT_FALSE(dlg_->GetDlgItem(IDC_DUMP_ID3)->isHidden());
  dlg_.reset();

  // Ours, from the current folder, with every id.
  fs::copy_file(DICTIONARY_PATH, base_ / "work" / "QbxSearchDictionary.xml");
  // The dictionary copied into the working folder is found there, with no path given.
  open();
  EXPECT_EQ(text(IDC_STATUS), "Idle");
  EXPECT_EQ(text(IDC_FAVOURITES_HEADING), "Music Favourites");
  EXPECT_EQ(text(IDC_ADD), "Add ->");
  EXPECT_EQ(view(IDC_FAVOURITES)->headerItem()->text(0).toStdString(), "Folders");
  dlg_.reset();

  // A dictionary that is not XML: the built-in texts, and the file stays as it was.
  write_file(base_ / "work" / "QbxSearchDictionary.xml", "<D><ENGLISH><STR_0028>x");
  open();
  EXPECT_EQ(text(IDC_STATUS), "Idle");
  // With the built-in texts the heading has no text, though the status still reads "Idle".
  EXPECT_EQ(text(IDC_FAVOURITES_HEADING), "");
  EXPECT_EQ(read_file(base_ / "work" / "QbxSearchDictionary.xml"), "<D><ENGLISH><STR_0028>x");
}

TEST_F(SearchTest, StatusNamingAPathShowsBothLinesInTheDialog) {
  // The music favourites cannot load, and the status names the file's whole path.
  fs::create_directories(base_ / "root" / "Users" / "Public" / "Tranwick Quorvale" / "users" / "Default" / "Temp" /
                         "musi_favs.xml");
  open();
  EXPECT_NE(text(IDC_STATUS).find("musi_favs.xml: Is a directory"), std::string::npos) << text(IDC_STATUS);
  auto* status = qobject_cast<QLabel*>(dlg_->GetDlgItem(IDC_STATUS));
  ASSERT_NE(status, nullptr);
  const QRect r = status->geometry();
  const int line = status->fontMetrics().lineSpacing();
  // This guard makes the test fail loudly if the message gets short enough for one line, where the
  // height checks below would prove nothing.
  ASSERT_GT(status->heightForWidth(r.width()), line) << "the status fits one line: nothing to show";
  EXPECT_LE(status->heightForWidth(r.width()), r.height()) << r.height() << " px for " << text(IDC_STATUS);
  EXPECT_GE(r.height(), 2 * line);
  // The label must lie wholly inside the body and below the Search button, so neither line is
  // clipped or hidden under a control.
  EXPECT_TRUE(dlg_->body()->rect().contains(r)) << r.bottom() << " below " << dlg_->body()->height();
  EXPECT_GT(r.top(), dlg_->GetDlgItem(IDC_SEARCH)->geometry().bottom());
}

// A favourites file not made yet (the radio list until its first save; every list of a data
// root no server has used, not one of its folders there) is an empty list with nothing to
// tell; one that is there but broken says why.
TEST_F(SearchTest, FavouritesNotMadeYetAreEmptyWithoutAMessage) {
  fs::remove_all(base_ / "root");
  open();
  // Opening with no data root must not create it, not even the shared folder.
  EXPECT_FALSE(fs::exists(base_ / "root"));
  // Radio comes first and music last, so every kind is loaded by a change of kind and not only by
  // the start.
  for (int kind : {3, 1, 2, 0}) {
    SCOPED_TRACE(kind);
    choose_kind(kind);
    EXPECT_EQ(text(IDC_STATUS), "Idle");
    EXPECT_TRUE(dlg_->Favourites().empty());
  }
  dlg_.reset();

  fs::create_directories(base_ / "root" / "Users" / "Public" / "Tranwick Quorvale" / "users" / "Default");
  open();
  // Removes the three files made at start and the radio file, which does not yet exist, so each
  // kind loads from nothing.
  for (const char* f : {"musi_favs.xml", "vide_favs.xml", "pict_favs.xml", "radi_favs.xml"}) fs::remove(favs(f));
  for (int kind : {3, 1, 2, 0}) {
    SCOPED_TRACE(kind);
    choose_kind(kind);
    EXPECT_EQ(text(IDC_STATUS), "Idle");
    EXPECT_TRUE(dlg_->Favourites().empty());
  }
  write_file(favs("radi_favs.xml"), "<Root><FOLDER>");
  choose_kind(3);
  // Only the ending is checked, since the status begins with the file's whole path under the
  // test's temporary folder.
  const std::string shown = text(IDC_STATUS), ending = "radi_favs.xml: not a favourites document";
  ASSERT_GE(shown.size(), ending.size()) << shown;
  EXPECT_EQ(shown.substr(shown.size() - ending.size()), ending);
}

TEST_F(SearchTest, AddFavourite) {
  // MSG_0002 is the duplicate message and MSG_0005 the empty one; the boxes below show %s filled
  // with the folder while %n and %d stay as written.
  write_file(base_ / "work" / "QbxSearchDictionary.xml",
             "<D><ENGLISH><MSG_0002>%s %n %d</MSG_0002><MSG_0005>empty [%s]</MSG_0005></ENGLISH></D>");
  open();
  struct Case {
    std::string path;
    int added;
    std::string box;  // the message shown, "" for none
  } cases[] = {
      {"/srv/Music", 1, ""},
      {"/srv/Music/", 0, "/srv/Music %n %d"},
      {"/srv/music", 1, ""},  // another folder here
      {"/", 1, ""},
      {"//", 0, "/ %n %d"},
      {"", 0, "empty []"},
  };
  for (const Case& c : cases) {
    // Clears the boxes of the last case so each case sees only its own.
    qbx::ui::testing::reset();
    qbx::ui::testing::enable(true);
    EXPECT_EQ(dlg_->AddFavourite(c.path, 0), c.added) << c.path;
    EXPECT_EQ(box_texts(), c.box.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.box}) << c.path;
  }
  auto rows = paths_of(dlg_->Favourites());
  // The last three rows are the three added; "/srv/Music/" and "//" were taken as duplicates of
  // "/srv/Music" and "/", while a different case is a different folder.
  EXPECT_EQ(std::vector<std::string>(rows.end() - 3, rows.end()), (std::vector<std::string>{"/srv/Music", "/srv/music", "/"}));
  EXPECT_TRUE(dlg_->Modified());
}

TEST_F(SearchTest, MusicSaveWritesFavouritesAndLibrary) {
  using qbx::common::test::make_song;
  using qbx::common::test::Tags;
  // The three songs give A and A/sub one song each and B one, so the music search reports three
  // folders.
  const fs::path a = media_ / "A", b = media_ / "B";
  fs::create_directories(a / "sub");
  fs::create_directories(b);
  const Tags t1{"One", "Band", "First", "Rock"}, t2{"Two", "Band", "Second", "Jazz"};
  make_song((a / "1.mp3").string(), &t1);
  make_song((a / "sub" / "2.mp3").string(), &t2);
  make_song((b / "3.mp3").string(), &t1);
  open();
  // A loaded protection number is kept.
  write_favs(favs("musi_favs.xml"), {{b.string(), 7}});
  // The file is written after open, so it is loaded again here to pick up the protection number 7.
  dlg_->LoadFavourites(0);
  ASSERT_EQ(dlg_->Favourites().size(), 1u);
  EXPECT_EQ(dlg_->Favourites()[0].protection, 7u);
  search(media_, 0);
  ASSERT_EQ(dlg_->Results().size(), 3u);
  const auto results = dlg_->Results();
  // The row order of the results is not fixed, so A's row is looked up by path.
  const int a_row = static_cast<int>(std::find_if(results.begin(), results.end(), [&](auto& r) { return r.first == a.string(); }) - results.begin());
  dlg_->SelectRows(IDC_RESULTS, {a_row});
  dlg_->SendCommand(IDC_ADD);

  std::vector<std::string> statuses;
  // Every status the save shows, in order.
  auto* timer = new QTimer(dlg_.get());
  timer->setInterval(0);
  QObject::connect(timer, &QTimer::timeout, [&] {
    std::string s = text(IDC_STATUS);
    if (statuses.empty() || statuses.back() != s) statuses.push_back(s);
  });
  timer->start();
  ASSERT_EQ(dlg_->SaveFavourites(), 1);
  timer->stop();
  // The final status is added after the timer stops, because the last change may come after its
  // last tick.
  statuses.push_back(text(IDC_STATUS));
  EXPECT_FALSE(dlg_->Modified());

  CXML saved;
  ASSERT_EQ(saved.Load(favs("musi_favs.xml").string()), 1);
  ASSERT_EQ(saved.items.size(), 2u);
  EXPECT_EQ(saved.items[0].PATH, b.string());
  EXPECT_EQ(saved.items[0].PROTECTED, 7);
  // B came from the loaded file and A was added, so the saved order is B then A, and A has no
  // protection.
  EXPECT_EQ(saved.items[1].PATH, a.string());
  EXPECT_EQ(saved.items[1].PROTECTED, 0);
  std::string folder;
  EXPECT_EQ(saved.GetPair("CurrentFolder", &folder), 1);
  EXPECT_EQ(folder, "FAVORITES");
  // The protection number is written as four zero-padded digits.
  EXPECT_NE(read_file(favs("musi_favs.xml")).find("<PROTECTED>0007</PROTECTED>"), std::string::npos);
  EXPECT_EQ(mode_of(favs("musi_favs.xml")), 0600u);

  // The library: three songs in their albums, the two favourites at its root.
  const fs::path lib = favs("MusiDB");
  qbx::common::CXMLMap map;
  ASSERT_EQ(map.Load((lib / "map_map.xml").string()), 1);
  std::string id;
  ASSERT_EQ(map.Lookup("First", id), 1);
  CXML album;
  ASSERT_EQ(album.Load((lib / ("ALBUM_" + id + ".XML")).string()), 1);
  // "First" is the album of both t1 songs, A/1.mp3 and B/3.mp3, so it holds two items.
  EXPECT_EQ(album.items.size(), 2u);
  CXML root;
  ASSERT_EQ(root.Load((lib / "musi_favs.xml").string()), 1);
  std::vector<std::string> titles;
  for (const auto& i : root.items) titles.push_back(i.TITLE);
  // The library root starts with a "PLAYLIST" entry and then has the favourites by folder name in
  // saved order.
  EXPECT_EQ(titles, (std::vector<std::string>{"PLAYLIST", "B", "A"}));
  EXPECT_EQ(mode_of(lib / "map_map.xml"), 0600u);

  // The counts go 1 to 3 and then 1 to 2, the numbers of songs and of favourites made above.
  const std::vector<std::string> expected{"Building.. (1/3)", "Building.. (2/3)", "Building.. (3/3)",
                                          "Building.. (1/2)", "Building.. (2/2)", "Saving...", "Done."};
  std::vector<std::string> seen;
  // Other statuses may appear between these, so only the expected ones are kept, and their order
  // must match.
  for (const auto& s : statuses) {
    if (std::find(expected.begin(), expected.end(), s) != expected.end()) seen.push_back(s);
  }
  EXPECT_EQ(seen, expected);
}

TEST_F(SearchTest, KindChangeAsksOnce) {
  open();
  const auto music = paths_of(dlg_->Favourites());
  dlg_->AddFavourite("/srv/a", 0);
  // Choosing No drops the added "/srv/a": the music list shown after coming back has no such row.
  qbx::ui::testing::queue_box_answer(IDNO);
  choose_kind(1);
  EXPECT_EQ(dlg_->CurrentKind(), 1);
  EXPECT_EQ(qbx::ui::testing::shown_boxes().size(), 1u);
  choose_kind(0);
  // Coming back to music with an unchanged list asks nothing, so the count stays at one box.
  EXPECT_EQ(qbx::ui::testing::shown_boxes().size(), 1u);  // nothing changed: no question
  EXPECT_EQ(paths_of(dlg_->Favourites()), music);

  // Yes saves the kind being left, not the one chosen.
  dlg_->AddFavourite("/srv/b", 0);
  qbx::ui::testing::queue_box_answer(IDYES);
  choose_kind(2);
  EXPECT_EQ(dlg_->CurrentKind(), 2);
  CXML saved;
  ASSERT_EQ(saved.Load(favs("musi_favs.xml").string()), 1);
  EXPECT_EQ(saved.items.back().PATH, "/srv/b");
  // The Yes save wrote the music file only; the pictures list still lacks "/srv/b".
  EXPECT_EQ(read_file(favs("pict_favs.xml")).find("/srv/b"), std::string::npos);
}

TEST_F(SearchTest, FailedSaveShowsWhyAndKeepsTheMark) {
  open();
  fs::remove(favs("vide_favs.xml"));
  // A folder in the file's place makes both the load and the save fail with "Is a directory".
  fs::create_directory(favs("vide_favs.xml"));
  choose_kind(1);
  EXPECT_TRUE(dlg_->Favourites().empty());
  EXPECT_NE(text(IDC_STATUS).find("vide_favs.xml: Is a directory"), std::string::npos) << text(IDC_STATUS);
  dlg_->AddFavourite("/srv/v", 0);
  EXPECT_EQ(dlg_->SaveFavourites(), 0);
  EXPECT_NE(text(IDC_STATUS).find("vide_favs.xml: Is a directory"), std::string::npos) << text(IDC_STATUS);
  EXPECT_TRUE(dlg_->Modified());
  // After a failed save the list is still marked changed and Save stays enabled, so the user can
  // try again.
  EXPECT_TRUE(dlg_->IsItemEnabled(IDC_SAVE));
  // The next change asks; a failed Yes keeps the list on screen.
  qbx::ui::testing::queue_box_answer(IDYES);
  choose_kind(0);
  EXPECT_EQ(qbx::ui::testing::shown_boxes().size(), 1u);
  // The change of kind is cancelled and the failed list stays on screen.
  EXPECT_EQ(dlg_->CurrentKind(), 1);
  EXPECT_EQ(paths_of(dlg_->Favourites()), std::vector<std::string>{"/srv/v"});

  // A favourites file that is not XML: an empty list, the file untouched.
  write_file(favs("pict_favs.xml"), "<Root><FOLDER>");
  // The video list is still marked changed, so this change asks too; No lets it go without a save.
  qbx::ui::testing::queue_box_answer(IDNO);
  choose_kind(2);
  EXPECT_TRUE(dlg_->Favourites().empty());
  EXPECT_EQ(read_file(favs("pict_favs.xml")), "<Root><FOLDER>");
}

TEST_F(SearchTest, AnotherHolderOfTheLockDelaysTheSave) {
  open();
  dlg_->AddFavourite("/srv/p", 0);
  int ready[2];
  // The pipe lets the child say that it holds the lock before the parent starts to save.
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto m = qbx::sys::NamedMutex::open("QBX_MUTEX_FAVORITES");
    // The child exits with 1 if it cannot open or take the mutex at once, which the check of
    // status below catches.
    if (!m.ok() || m.value().lock(0) != qbx::sys::WaitResult::Signaled) ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    ::usleep(700 * 1000);
    ::_exit(0);
  }
  char c = 0;
  // Blocks until the child's byte arrives, so the mutex is surely held when the save starts.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(dlg_->SaveFavourites(), 1);
  // The child keeps the lock for 700 ms, and the save must have waited; 300 ms leaves a margin for
  // the time the child had already used.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(status, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  CXML saved;
  ASSERT_EQ(saved.Load(favs("musi_favs.xml").string()), 1);
  EXPECT_EQ(saved.items.back().PATH, "/srv/p");
}

TEST_F(SearchTest, ChangesDuringASaveAreIgnored) {
  const fs::path big = media_ / "big";
  fs::create_directories(big);
  // Two thousand files make the save last long enough for the queued callback to run while it is
  // still going.
  for (int i = 0; i < 2000; ++i) write_file(big / (std::to_string(i) + ".mp3"), "");
  open();
  dlg_->AddFavourite(big.string(), 0);
  const auto rows = paths_of(dlg_->Favourites());
  bool tried = false;
  // The save runs the event loop, so this callback fires during it; every action in it must be
  // ignored while Saving() is true.
  QTimer::singleShot(0, dlg_.get(), [&] {
    tried = dlg_->Saving();
    choose_kind(2);
    dlg_->SelectRows(IDC_FAVOURITES, {0, 1});
    dlg_->SendCommand(IDC_REMOVE);
    dlg_->SendCommand(IDC_ADD);
    dlg_->picks = {0};
    dlg_->row_under_cursor = 0;
    dlg_->OnNotify(IDC_FAVOURITES, qbx::ui::Notify::RClick, 0);
    dlg_->SendCommand(IDC_CLOSE);
    dlg_->close();
  });
  // The dialog is shown so that the close() in the callback would hide it if it were not ignored.
  dlg_->show();
  ASSERT_EQ(dlg_->SaveFavourites(), 1);
  EXPECT_TRUE(tried);
  EXPECT_TRUE(dlg_->isVisible());
  EXPECT_EQ(dlg_->CurrentKind(), 0);
  EXPECT_EQ(kinds()->currentIndex(), 0);
  EXPECT_EQ(paths_of(dlg_->Favourites()), rows);
  // The right click during the save opened no menu.
  EXPECT_TRUE(dlg_->menus_shown.empty());
  EXPECT_FALSE(dlg_->Modified());
  CXML saved;
  ASSERT_EQ(saved.Load(favs("musi_favs.xml").string()), 1);
  EXPECT_EQ(saved.items.size(), rows.size());
}

TEST_F(SearchTest, WithoutDictionaryRadioAndMenus) {
  touch(media_ / "stations" / "jazz.qbx");
  touch(media_ / "songs" / "a.mp3");
  open();
  choose_kind(3);
  search(media_, 3);
  // Only the stations folder, with its one .qbx file, is reported; the mp3 folder is not radio.
  ASSERT_EQ(dlg_->Results(), (std::vector<std::pair<std::string, std::string>>{{(media_ / "stations").string(), "1"}}));
  EXPECT_TRUE(dlg_->Favourites().empty());  // no radio favourites yet

  // Every entry's text is empty: the entries still do what they say.
  dlg_->SelectRows(IDC_RESULTS, {0});
  dlg_->row_under_cursor = 0;
  dlg_->picks = {0};
  // The results menu has two entries without text; pick 0 adds the row under the cursor to the
  // favourites.
  dlg_->OnNotify(IDC_RESULTS, qbx::ui::Notify::RClick, 0);
  ASSERT_EQ(dlg_->menus_shown.back(), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(paths_of(dlg_->Favourites()), std::vector<std::string>{(media_ / "stations").string()});

  dlg_->row_under_cursor = 0;
  // The folder picker will return the songs folder, and pick 1 of the favourites menu adds a
  // folder.
  qbx::ui::testing::queue_folder((media_ / "songs").string());
  dlg_->picks = {1};
  dlg_->OnNotify(IDC_FAVOURITES, qbx::ui::Notify::RClick, 0);  // add a folder
  EXPECT_EQ(paths_of(dlg_->Favourites()),
            (std::vector<std::string>{(media_ / "stations").string(), (media_ / "songs").string()}));
  dlg_->row_under_cursor = 0;
  dlg_->picks = {0};
  // Pick 0 on the favourites menu removes the row under the cursor, row 0.
  dlg_->OnNotify(IDC_FAVOURITES, qbx::ui::Notify::RClick, 0);  // remove the row under the cursor
  EXPECT_EQ(paths_of(dlg_->Favourites()), std::vector<std::string>{(media_ / "songs").string()});
  ASSERT_EQ(dlg_->SaveFavourites(), 1);
  EXPECT_TRUE(fs::exists(favs("radi_favs.xml")));
  // Saving radio favourites builds no music library.
  EXPECT_FALSE(fs::exists(favs("MusiDB")));
}

TEST_F(SearchTest, ProtectButton) {
  open();
  dlg_->AddFavourite("/srv/p", 0);
  dlg_->GetDlgItem(IDC_PROTECT)->show();
  const int row = static_cast<int>(dlg_->Favourites().size()) - 1;
  dlg_->SelectRows(IDC_FAVOURITES, {row});
  // The current item and the Click notice make the button follow the last row, which is not
  // protected.
  view(IDC_FAVOURITES)->setCurrentItem(view(IDC_FAVOURITES)->topLevelItem(row));
  dlg_->OnNotify(IDC_FAVOURITES, qbx::ui::Notify::Click, 0);
  EXPECT_EQ(text(IDC_PROTECT), "Protect Folder");
  EXPECT_TRUE(dlg_->IsItemEnabled(IDC_PROTECT));

  std::vector<bool> ok_enabled;
  qbx::ui::testing::set_modal_hook([&](qbx::ui::Dialog& d) {
    // "000" and "0000" both keep OK disabled; only "0007" enables it.
    for (const char* pin : {"", "000", "0000", "12a4", "0007"}) {
      d.SetDlgItemText(IDC_PIN, pin);
      ok_enabled.push_back(d.IsItemEnabled(IDOK));
    }
    d.SendCommand(IDOK);
    return IDOK;
  });
  dlg_->SendCommand(IDC_PROTECT);
  // "12a4" is refused by the edit, which then still holds "0000".
  EXPECT_EQ(ok_enabled, (std::vector<bool>{false, false, false, false, true}));
  EXPECT_EQ(dlg_->Favourites().back().protection, 7u);
  EXPECT_EQ(text(IDC_PROTECT), "Remove Protection");
  // Pressing the button on a protected row removes the protection without a dialog, so only one
  // dialog is recorded.
  dlg_->SendCommand(IDC_PROTECT);
  EXPECT_EQ(dlg_->Favourites().back().protection, 0u);
  EXPECT_EQ(text(IDC_PROTECT), "Protect Folder");
  EXPECT_EQ(qbx::ui::testing::shown_dialogs(), std::vector<std::string>{"Protect Folder"});
  // No number reaches the traces.
  EXPECT_EQ(read_file(base_ / "debug.log").find("0007"), std::string::npos);
}

TEST_F(SearchTest, ReloadMusicLibrary) {
  open();
  write_favs(favs("musi_favs.xml"), {{media_.string(), 0}});
  // A successful reload shows no message box and writes the map file.
  dlg_->SendCommand(IDC_RELOAD_MUSIDB);
  EXPECT_TRUE(qbx::ui::testing::shown_boxes().empty());
  EXPECT_TRUE(fs::exists(favs("MusiDB") / "map_map.xml"));
  // A favourites file that is not XML makes the reload fail with a message box.
  write_file(favs("musi_favs.xml"), "not xml");
  dlg_->SendCommand(IDC_RELOAD_MUSIDB);
  EXPECT_EQ(box_texts(), std::vector<std::string>{"Musi DB Load Failed !!"});
}

}  // namespace
}  // namespace search_test
