// The search: what folders it reports, what it never enters, drives and stopping.
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "testkit/temp_dir.h"
#include "tools/search/drives.h"
#include "tools/search/search_dictionary.h"
#include "tools/search/tests/search_fixture.h"

namespace search_test {
namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

TEST(ExtensionKinds, EachKindAndItsExtensions) {
  struct Case {
    const char* name;
    unsigned kinds;
  } cases[] = {
      {"a.mp3", 1}, {"a.M3U", 1}, {"a.asx", 1}, {"a.WMA", 1},
      {"a.mpg", 2}, {"a.mpeg", 2}, {"a.MP2", 2}, {"a.wmv", 2}, {"a.dvr-ms", 2}, {"a.dat", 2}, {"a.avi", 2},
      {"a.jpg", 4}, {"a.JPEG", 4}, {"a.gif", 4}, {"a.png", 4}, {"a.bmp", 4},
      {"a.qbx", 8},
      {"mp3", 1},  // no dot: the whole name is the extension
      {"a.mp3.txt", 0}, {"a.", 0}, {"a.mp4", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(qbx::search::ExtensionKinds(c.name), c.kinds) << c.name;
}

TEST_F(SearchTest, ReportsEachFolderWithItsOwnCount) {
  const fs::path a = media_ / "A";
  for (const char* f : {"1.mp3", "2.mp3", "3.Mp3", "4.WMA", "cover.jpg", "notes.txt"}) touch(a / f);
  touch(a / "sub" / "5.mp3");
  touch(a / "empty" / "x.avi");
  touch(a / ".hidden" / "6.mp3");
  touch(a / ".7.mp3");
  fs::create_directory_symlink(a, a / "sub" / "loop");  // the loop ends at A
  ASSERT_EQ(::mkfifo((a / "pipe.mp3").c_str(), 0600), 0);  // neither folder nor file
  // Deeper than 259 UTF-16 units: not reported, not cut.
  fs::path deep = a;
  while (deep.string().size() < 300) deep /= std::string(40, 'd');
  touch(deep / "8.mp3");
  fs::path locked = a / "locked";
  touch(locked / "9.mp3");
  fs::permissions(locked, fs::perms::none);
  open();

  search(a, 0);
  Rows rows = dlg_->Results();
  std::sort(rows.begin(), rows.end());
  Rows expected{{a.string(), "4"}, {(a / "sub").string(), "1"}};
  if (::geteuid() == 0) expected.push_back({(locked).string(), "1"});  // root reads it anyway
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(text(IDC_STATUS), "");  // no dictionary: the finished status has no text
  fs::permissions(locked, fs::perms::owner_all);

  search(a, 1);
  EXPECT_EQ(dlg_->Results(), (Rows{{(a / "empty").string(), "1"}}));
  search(a, 2);
  EXPECT_EQ(dlg_->Results(), (Rows{{a.string(), "1"}}));
}

TEST_F(SearchTest, RootThatCannotBeSearched) {
  open();
  // No cut root: one that does not fit refuses to start.
  dlg_->SetDlgItemText(IDC_ROOT, "/" + std::string(300, 'r'));
  dlg_->SendCommand(IDC_SEARCH);
  EXPECT_FALSE(dlg_->Search().running());
  ASSERT_EQ(qbx::ui::testing::shown_boxes().size(), 1u);
  EXPECT_EQ(dlg_->Search().StartSearch(dlg_.get(), "/tmp", false, false, false, false, true), 0);
}

// A fake mount table and sysfs: one fixed disk, a USB stick, a network share and a
// pseudo file system, all inside the test's folder.
class DriveTest : public SearchTest {
 protected:
  void SetUp() override {
    SearchTest::SetUp();
    disk_ = media_ / "disk";
    usb_ = disk_ / "usb";
    net_ = disk_ / "net";
    proc_ = disk_ / "proc";
    for (const fs::path& p : {usb_, net_, proc_}) touch(p / "song.mp3");
    touch(disk_ / "song.mp3");
    auto line = [](int id, const char* dev, const fs::path& point, const char* type, const char* source) {
      return std::to_string(id) + " 1 " + dev + " / " + point.string() + " rw - " + type + " " + source + " rw\n";
    };
    const std::string table = line(1, "8:1", "/", "ext4", "/dev/sda1") + line(2, "8:2", disk_, "ext4", "/dev/sda2") +
                              line(3, "8:17", usb_, "vfat", "/dev/sdb1") +
                              line(4, "0:50", net_, "cifs", "//server/music") + line(5, "0:5", proc_, "proc", "proc");
    qbx::testkit::write_file(base_ / "mountinfo", table);
    ::setenv("QBX_MOUNTINFO", (base_ / "mountinfo").c_str(), 1);
    // sdb is removable, sda is not; sdb1 is a partition whose disk says so.
    const fs::path sys = base_ / "sys";
    fs::create_directories(sys / "block" / "sdb" / "sdb1");
    fs::create_directories(sys / "block" / "sda");
    qbx::testkit::write_file(sys / "block" / "sdb" / "removable", "1\n");
    qbx::testkit::write_file(sys / "block" / "sda" / "removable", "0\n");
    fs::create_directories(sys / "dev" / "block");
    fs::create_directory_symlink(sys / "block" / "sdb" / "sdb1", sys / "dev" / "block" / "8:17");
    fs::create_directory_symlink(sys / "block" / "sda", sys / "dev" / "block" / "8:2");
    ::setenv("QBX_SYSFS", sys.c_str(), 1);
  }

  std::vector<std::string> found() {
    std::vector<std::string> out;
    for (const auto& r : dlg_->Results()) out.push_back(r.first);
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path disk_, usb_, net_, proc_;
};

TEST_F(DriveTest, FixedOnlyStaysOnFixedDrives) {
  std::vector<std::string> fixed, all;
  qbx::search::ListSearchDrives(fixed, true);
  qbx::search::ListSearchDrives(all, false);
  EXPECT_EQ(fixed, (std::vector<std::string>{"/", disk_.string()}));
  EXPECT_EQ(all, (std::vector<std::string>{"/", disk_.string(), usb_.string(), net_.string()}));

  open();
  search(disk_, 0);
  EXPECT_EQ(found(), (std::vector<std::string>{disk_.string()}));
  // The removable box: the stick and the share too, never the pseudo file system.
  dlg_->CheckDlgButton(IDC_REMOVABLE, true);
  search(disk_, 0);
  EXPECT_EQ(found(), (std::vector<std::string>{disk_.string(), net_.string(), usb_.string()}));
}

TEST_F(DriveTest, NetworkFolderIsNotAFavourite) {
  open();
  const auto before = dlg_->Favourites();
  dlg_->row_under_cursor = -1;
  dlg_->picks = {0};
  qbx::ui::testing::queue_folder(net_.string());
  dlg_->OnNotify(IDC_FAVOURITES, qbx::ui::Notify::RClick, 0);
  EXPECT_EQ(dlg_->Favourites().size(), before.size());
  ASSERT_EQ(qbx::ui::testing::shown_boxes().size(), 1u);
  EXPECT_FALSE(dlg_->Modified());
  // A stick is not a network drive.
  dlg_->picks = {0};
  qbx::ui::testing::queue_folder(usb_.string());
  dlg_->OnNotify(IDC_FAVOURITES, qbx::ui::Notify::RClick, 0);
  EXPECT_EQ(dlg_->Favourites().back().path, usb_.string());
}

TEST_F(SearchTest, StopWithAResultWaitingJoinsTheWorker) {
  for (int i = 0; i < 20; ++i) touch(media_ / ("f" + std::to_string(i)) / "a.mp3");
  fs::copy_file(DICTIONARY_PATH, base_ / "work" / "QbxSearchDictionary.xml");
  open();
  dlg_->SetDlgItemText(IDC_ROOT, media_.string());
  dlg_->SendCommand(IDC_SEARCH);
  // The worker now waits for the dialog, which does not run: Stop must still end it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto start = std::chrono::steady_clock::now();
  dlg_->SendCommand(IDC_STOP);
  EXPECT_FALSE(dlg_->Search().running());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  settle();
  EXPECT_TRUE(dlg_->Results().empty());  // the waiting result went with the search
  EXPECT_EQ(text(IDC_STATUS), "Search stopped");  // the stopped worker's end changes nothing

  // A new search runs to its end, whatever the old one left queued.
  dlg_->SendCommand(IDC_SEARCH);
  dlg_->SendCommand(IDC_SEARCH);
  ASSERT_TRUE(wait_for([&] { return !dlg_->Search().running(); }));
  settle();
  EXPECT_EQ(dlg_->Results().size(), 20u);
  EXPECT_EQ(text(IDC_STATUS), "Search finished");
}

TEST(SearchRecord, PathFieldLimits) {
  qbx::search::RecordBytes rec;
  qbx::search::SearchResult r{"/m/\xC3\xA9t\xC3\xA9", true, false, false, false, 4}, back;
  ASSERT_TRUE(qbx::search::EncodeRecord(r, rec));
  EXPECT_EQ(rec[qbx::search::record::kCount], 4);
  ASSERT_TRUE(qbx::search::DecodeRecord(rec, back));
  EXPECT_EQ(back.folder, r.folder);
  EXPECT_TRUE(back.music);
  r.folder = "/" + std::string(258, 'x');  // 259 units fit
  EXPECT_TRUE(qbx::search::EncodeRecord(r, rec));
  r.folder += "x";
  EXPECT_FALSE(qbx::search::EncodeRecord(r, rec));
  rec.fill(0x41);  // no terminator
  EXPECT_FALSE(qbx::search::DecodeRecord(rec, back));
}

TEST(SearchDictionaryTest, LanguagesFoundByName) {
  qbx::search::SearchDictionary d;
  const std::string doc = "<D><x><GERMAN><STR_0001>Suche</STR_0001></GERMAN></x><ENGLISH><STR_0001>Search</STR_0001>"
                          "<STR_0001>second</STR_0001><MSG_0002>%s %n %d</MSG_0002></ENGLISH></D>";
  ASSERT_EQ(d.LoadBytes(doc.data(), doc.size(), "mem"), 1);
  EXPECT_EQ(d.SelectDictionaryLanguage("GERMAN"), 1);
  EXPECT_STREQ(d.LookupDictionaryString("STR_0001"), "Suche");
  EXPECT_EQ(d.LookupDictionaryString("MSG_0002"), nullptr);
  // Names with blanks or query text are names; the document element is no language.
  for (const char* bad : {"NORWEGIAN BOKMAL", "x]|//*[1", "", "D"}) EXPECT_EQ(d.SelectDictionaryLanguage(bad), 0) << bad;
  EXPECT_EQ(d.SelectDictionaryLanguage("ENGLISH"), 1);
  EXPECT_STREQ(d.LookupDictionaryString("STR_0001"), "Search");  // the first of an id
  const std::string junk = "<D><ENGLISH>";
  EXPECT_EQ(d.LoadBytes(junk.data(), junk.size(), "junk"), 0);
  EXPECT_EQ(d.SelectDictionaryLanguage("ENGLISH"), 0);
  EXPECT_EQ(d.LookupDictionaryString("STR_0001"), nullptr);
}

}  // namespace
}  // namespace search_test
