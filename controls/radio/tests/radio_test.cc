// QuorvaleRadio through controlhost, with playlists from a local HTTP server and a
// transcoder stand-in registered in the class's place.
#include <gtest/gtest.h>

#include <QImage>

#include "testkit/screen.h"
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/folders.h"
#include "platform/sys/process.h"
#include "platform/sys/registry.h"
#include "testkit/media_tools.h"
#include "testkit/radio_server.h"
#include "testkit/running_program.h"
#include "testkit/wait.h"
#include "testkit/x_window.h"

namespace {

namespace fs = std::filesystem;
using qbx::testkit::read_file;
using qbx::testkit::write_file;

constexpr const char* kProgId = "QBXRADIO_MFC.QbxRadio_MFCCtrl.1";

// Suite fixture that runs controlhost against the radio control. The program folder, the HTTP
// server and the playlist links are static, so every test shares them. The shared station folder
// is emptied before each test so that stations() sees only what that test wrote.
class RadioTest : public ::testing::Test {
 protected:
  // Runs once before the suite. A failed ASSERT here returns early, which can leave server_,
  // lists_ or the links unset for every test that follows.
  static void SetUpTestSuite() {
    folder_ = new qbx::testkit::ProgramFolder();
    folder_->apply_to_this_process();
    // The stand-in answers for the transcoder's class.
    ASSERT_EQ(qbx::testkit::capture_output({folder_->path("qbxregsvr").string(), "/s", FAKE_TRANSCODER_PATH}), "");
    // Playlists written by serve() go into lists_, and the server is given that folder to serve.
    lists_ = folder_->work() / "lists";
    fs::create_directories(lists_);
    // Playlists are files of the server's folder; the stream it would serve is not asked for.
    write_file(folder_->work() / "stream.mp3", "");
    // The server gets the empty stream file's path and the lists folder. started() is checked
    // before any link is taken from it.
    server_ = new qbx::testkit::RadioServer((folder_->work() / "stream.mp3").string(), lists_.string());
    ASSERT_TRUE(server_->started());
    // base_ is the prefix serve() puts before a file name. endless_ is a link the "endless" case
    // expects to give the no-link error.
    base_ = server_->url("/files/");
    endless_ = server_->url("/endless.pls");
  }
  // The server is deleted before the folder because it serves files from under the folder's work
  // directory.
  static void TearDownTestSuite() {
    delete server_;
    delete folder_;
  }
  void SetUp() override {
    // Each test starts with no station folder at all, so an expected list of files is compared
    // against this test's writes only.
    shared_ = qbx::sys::shared_radio_folder();
    fs::remove_all(shared_);
  }

  // Takes args by value so the ProgID can be put in front without touching the caller's vector.
  // The run has a 60 s limit, and a code of -1 counts as "did not end". The program's output is
  // returned so tests can search it for lines of the form "<call> <hresult> <value>".
  static std::string host(std::vector<std::string> args) {
    args.insert(args.begin(), kProgId);
    const qbx::testkit::Ran ran = qbx::testkit::run_to_end(*folder_, "controlhost", args, std::chrono::seconds(60));
    EXPECT_NE(ran.code, -1) << "controlhost did not end: " << ran.out;
    return ran.out;
  }
  // Serves a playlist and returns its link.
  static std::string serve(const std::string& name, const std::string& body) {
    // Writing the same name again replaces the body. The returned link is base_ followed by the
    // file name.
    write_file(lists_ / name, body);
    return base_ + name;
  }
  static std::string add(const std::string& link, const std::string& folder = "", std::vector<std::string> extra = {}) {
    extra.push_back("AddStation=n," + folder + "," + link + ",0");
    return host(extra);
  }
  // Lists the path of every regular file relative to shared_, for example "JazzClub/Rock FM
  // 247.qbx". The list is sorted so comparisons do not depend on directory order. It is empty when
  // the folder does not exist.
  std::vector<std::string> stations() const {
    std::vector<std::string> out;
    if (!fs::exists(shared_)) return out;
    for (const auto& e : fs::recursive_directory_iterator(shared_))
      if (e.is_regular_file()) out.push_back(fs::relative(e.path(), shared_).string());
    std::sort(out.begin(), out.end());
    return out;
  }

  static inline qbx::testkit::ProgramFolder* folder_ = nullptr;
  static inline qbx::testkit::RadioServer* server_ = nullptr;
  static inline fs::path lists_;
  static inline std::string base_;
  static inline std::string endless_;
  // Path of the shared station folder, read again in each SetUp.
  std::string shared_;
};

// AddStation answers 0 whatever happens; a refused entry or playlist shows the dialog in
// error mode with its code's text, with or without the dialog asked for.
TEST_F(RadioTest, PlaylistsGiveStationFilesOrTheDialogShowsTheirCode) {
  // The report expected after AddStation whenever a link or playlist is refused with code 4.
  const std::string no_link = "dialog 205 error 4 Unable to locate a valid radio station link\n";
  // One AddStation run: the link to add, the folder argument, the exact dialog line expected right
  // after the result, and the sorted station files it should leave.
  struct Case {
    std::string what;
    std::string link;  // served playlist, or a link as it stands
    std::string folder;
    std::string shown;  // the dialog's report, "" for none
    std::vector<std::string> files;
  } cases[] = {
      {"no entries", serve("zero.pls", "[playlist]\nnumberofentries=0\n"), "", "", {}},
      {"no count", serve("none.pls", "[playlist]\nFile1=http://s/1\n"), "", "", {}},
      {"name from the link", serve("a.pls", "[playlist]\nnumberofentries=1\nFile1=http://s/lists/jazz.pls\n"), "",
       "", {"jazz.qbx"}},
      {"tags and marks", serve("b.pls", "[playlist]\nNumberOfEntries=1\nFile1=http://s/r\nTitle1=Rock <b>FM</b>: 24/7\n"),
       "Jazz/Club", "", {"JazzClub/Rock FM 247.qbx"}},
      {"empty title, link without a dot", serve("c.pls", "[playlist]\nnumberofentries=1\nFile1=http://s/r\nTitle1=\n"),
       "", "", {"httpsr.qbx"}},
      {"refused link", serve("d.pls", "[playlist]\nnumberofentries=1\nFile1=BAD://s\nTitle1=x\n"), "", no_link, {}},
      {"empty link", serve("d2.pls", "[playlist]\nnumberofentries=1\nFile1=\nTitle1=x\n"), "", no_link, {}},
      {"link too long", serve("e.pls", "[playlist]\nnumberofentries=1\nFile1=http://s/" + std::string(250, 'x') +
                                           "\nTitle1=x\n"), "", no_link, {}},
      {"no name", serve("h.pls", "[playlist]\nnumberofentries=1\nFile1=http://s/r\nTitle1=<b></b>\n"), "",
       "dialog 205 error 10 Invalid radio station name\n", {}},
      // The first refused entry stops the check: the good one before it is not written either.
      {"second refused", serve("i.pls", "[playlist]\nnumberofentries=3\nFile1=http://s/1\nTitle1=One\n"
                                        "File2=BAD://s\nTitle2=Two\nFile3=http://s/3\nTitle3=Three\n"), "", no_link, {}},
      {"ftp", "ftp://127.0.0.1/list.pls", "", no_link, {}},
      {"missing", base_ + "nothing-here.pls", "", no_link, {}},
      {"endless", endless_, "", no_link, {}},
      {"malformed", serve("f.pls", "\x01\x02garbage=\n[[[\n"), "", "", {}},
  };
  // The station folder is cleared before every case, so files left by an earlier case never count.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(shared_);
    const std::string out = add(c.link, c.folder);
    // The report must follow the AddStation line directly. With an empty shown this only finds the
    // result line, which is why the next check also rules out any dialog line.
    EXPECT_NE(out.find("AddStation 0x00000000 0\n" + c.shown), std::string::npos) << out;
    if (c.shown.empty()) {
      EXPECT_EQ(out.find("dialog"), std::string::npos) << out;
    }
    // In "tags and marks", folder "Jazz/Club" becomes "JazzClub" and title "Rock <b>FM</b>: 24/7"
    // becomes "Rock FM 247". The tags, the ':' and the '/' are all dropped.
    EXPECT_EQ(stations(), c.files);
  }
  // The file holds exactly the link.
  fs::remove_all(shared_);
  // Two titled entries give two files, one per title, in the folder's top level since no folder is
  // given.
  add(serve("g.pls", "[playlist]\nnumberofentries=2\nFile1=http://s/one\nTitle1=One\nFile2=http://s/two\nTitle2=Two\n"));
  // The content is the link with no trailing newline.
  EXPECT_EQ(read_file(shared_ + "/One.qbx"), "http://s/one");
  EXPECT_EQ(read_file(shared_ + "/Two.qbx"), "http://s/two");
}

// Without the dialog a station file that could not be written is not reported.
TEST_F(RadioTest, ExistingStationIsReplacedOnlyAfterYes) {
  // Both playlists use the title "Same" with different links, so the second add targets the file
  // the first one wrote.
  const std::string one = serve("y1.pls", "[playlist]\nnumberofentries=1\nFile1=http://s/old\nTitle1=Same\n");
  const std::string two = serve("y2.pls", "[playlist]\nnumberofentries=1\nFile1=http://s/new\nTitle1=Same\n");
  add(one);
  // --answer scripts the replace box. Its answer is printed as "box no" before the AddStation
  // result, and no dialog report follows.
  std::string out = add(two, "", {"--answer", "no"});
  EXPECT_NE(out.find("box no\nAddStation 0x00000000 0\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("dialog"), std::string::npos) << out;
  // Answering no keeps the old link in the file.
  EXPECT_EQ(read_file(shared_ + "/Same.qbx"), "http://s/old");
  // The same add answered yes replaces the content.
  out = add(two, "", {"--answer", "yes"});
  EXPECT_NE(out.find("box yes\nAddStation 0x00000000 0\n"), std::string::npos) << out;
  EXPECT_EQ(read_file(shared_ + "/Same.qbx"), "http://s/new");
  // Each call's playlist is its own and gone afterwards; a failed download reads no old one.
  EXPECT_NE(add(base_ + "gone.pls").find("AddStation 0x00000000 0\ndialog 205 error 4 "), std::string::npos);
  // A download that failed leaves the earlier station file untouched.
  EXPECT_EQ(read_file(shared_ + "/Same.qbx"), "http://s/new");
  // No entry whose name contains "qbx-iradio" may be left in the runtime folder after the calls
  // have ended.
  for (const auto& e : fs::directory_iterator(qbx::sys::runtime_folder()))
    EXPECT_EQ(e.path().filename().string().find("qbx-iradio"), std::string::npos);
}

// A 200-character title is cut so that the whole path before ".qbx" is 150 characters. The name's
// share therefore depends on the folder path: if shared_ is 40 characters, the name keeps 150 - 41
// = 109.
TEST_F(RadioTest, LongNameIsCutTo150BeforeTheExtension) {
  add(serve("long.pls", "[playlist]\nnumberofentries=1\nFile1=http://s/l\nTitle1=" + std::string(200, 'n') + "\n"));
  const auto files = stations();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ((shared_ + "/" + files[0]).size(), 150u + 4);
}

TEST_F(RadioTest, ListingsCountAndValidateLink) {
  // The tree has two top files, Jazz with j.qbx and Deep/d.qbx, a hidden .cache folder, and Rock
  // holding only a link back to the root.
  fs::create_directories(shared_ + "/Jazz/Deep");
  fs::create_directories(shared_ + "/.cache");
  fs::create_directories(shared_ + "/Rock");
  write_file(shared_ + "/b.qbx", "l");
  write_file(shared_ + "/A.qbx", "l");
  write_file(shared_ + "/Jazz/j.qbx", "l");
  write_file(shared_ + "/Jazz/Deep/d.qbx", "l");
  // The directory link loops back to the root. Count must reach each file once, and it does not
  // follow the link again.
  fs::create_directory_symlink(shared_, shared_ + "/Rock/loop");
  // All calls run in one controlhost process, in this order. "Count:=7" sets the property and
  // prints no value, and the Count after it reads back 7.
  const std::string out =
      host({"Count", "CountFolders=", "CountNames=", "GetFolderName=,0", "GetFolderName=,1", "GetFolderName=,2",
            "GetStationName=,0", "GetStationName=,1", "GetStationName=,2", "CountNames=\\Jazz", "CountNames=/Jazz",
            "GetStationName=\\Jazz,0", "CountNames=/..", "CountNames=/Jazz/../..", "GetStationName=/..,0",
            "ValidateLink=http://s/x.PLS", "ValidateLink=http://s/x.pls", "ValidateLink=http://s/x.Pls",
            "ValidateLink=http://s/x.wma", "Delete=x", "Peek=x", "Count:=7", "Count"});
  // Count is 4 (b, A, j, d). CountFolders is 2 because .cache is not counted. An index past the
  // end gives an empty name. A.qbx sorts before b.qbx. "\\Jazz" and "/Jazz" both count only j.qbx,
  // not Deep's file. Paths climbing above the root count 0. ValidateLink gives 0 for .pls in any
  // case and 4 for .wma.
  const char* expected[] = {
      "Count 0x00000000 4\n",  // the loop is not entered again
      "CountFolders 0x00000000 2\n",
      "CountNames 0x00000000 2\n",
      "GetFolderName 0x00000000 Jazz\n",
      "GetFolderName 0x00000000 Rock\n",
      "GetFolderName 0x00000000 \n",
      "GetStationName 0x00000000 A.qbx\n",
      "GetStationName 0x00000000 b.qbx\n",
      "GetStationName 0x00000000 \n",
      "CountNames 0x00000000 1\nCountNames 0x00000000 1\n",
      "GetStationName 0x00000000 j.qbx\n",
      "CountNames 0x00000000 0\nCountNames 0x00000000 0\nGetStationName 0x00000000 \n",
      "ValidateLink 0x00000000 0\nValidateLink 0x00000000 0\nValidateLink 0x00000000 4\nValidateLink 0x00000000 0\n",
      "Delete 0x00000000 0\nPeek 0x00000000\nCount 0x00000000\nCount 0x00000000 7\n",
  };
  // at moves past each match, so the expected lines must appear in this order and not just
  // anywhere in the output.
  std::size_t at = 0;
  for (const char* e : expected) {
    const auto found = out.find(e, at);
    ASSERT_NE(found, std::string::npos) << e << "\n" << out;
    at = found + std::string(e).size();
  }
}

TEST_F(RadioTest, TwoCallsAtOnceKeepTheirOwnPlaylists) {
  std::vector<std::string> links;
  for (int i = 0; i < 2; ++i) {
    std::string body = "[playlist]\nnumberofentries=20\n";
    for (int n = 1; n <= 20; ++n)
      body += "File" + std::to_string(n) + "=http://s/" + std::to_string(i) + "/" + std::to_string(n) + "\nTitle" +
              std::to_string(n) + "=S" + std::to_string(i) + "-" + std::to_string(n) + "\n";
    links.push_back(serve("par" + std::to_string(i) + ".pls", body));
  }
  std::string outs[2];
  // Each thread writes only its own element of outs, and both are joined before outs is read.
  std::thread a([&] { outs[0] = add(links[0]); });
  std::thread b([&] { outs[1] = add(links[1]); });
  a.join();
  b.join();
  for (const auto& o : outs) EXPECT_NE(o.find("AddStation 0x00000000 0\n"), std::string::npos) << o;
  EXPECT_EQ(stations().size(), 40u);
  EXPECT_EQ(read_file(shared_ + "/S1-7.qbx"), "http://s/1/7");
}

// The control draws a 40x20 PNG, which ffmpeg turns into raw 8-bit gray. That is 40 * 20 = 800
// bytes, one per pixel, and at(x, y) reads byte y * 40 + x. The ellipse fills the rectangle, so
// (0,10) and (20,0) lie on its outline while the corner and the centre stay white.
TEST_F(RadioTest, DrawsAWhiteRectangleWithAnEllipse) {
  const std::string png = (folder_->work() / "radio.png").string();
  host({"--size", "40x20", "--draw", png});
  const std::string rgb = qbx::testkit::capture_output(
      {"ffmpeg", "-v", "error", "-i", png, "-f", "rawvideo", "-pix_fmt", "gray", "pipe:1"});
  ASSERT_EQ(rgb.size(), 800u);
  auto at = [&](int x, int y) { return static_cast<unsigned char>(rgb[static_cast<std::size_t>(y * 40 + x)]); };
  EXPECT_EQ(at(0, 0), 255);    // corner outside the ellipse
  EXPECT_EQ(at(20, 10), 255);  // inside
  EXPECT_LT(at(0, 10), 160);   // on its left edge
  EXPECT_LT(at(20, 0), 160);   // on its top edge
}

}  // namespace

namespace {

// The list dialog is scripted: row 1 (Two) is unchecked, row 2 is renamed Drei, the category is
// set to Mix, and OK is pressed. The category replaces the Jazz folder argument, so only
// Mix/One.qbx and Mix/Drei.qbx are written.
TEST_F(RadioTest, DialogWritesTheCheckedRowsAsEdited) {
  const std::string link = serve(
      "dlg.pls", "[playlist]\nnumberofentries=3\nFile1=http://s/1\nTitle1=One\nFile2=http://s/2\nTitle2=Two\n"
                 "File3=http://s/3\nTitle3=Three\n");
  std::string out = host({"AddStation=n,Jazz,"+ link + ",1", "uncheck=1", "name=2:Drei", "category=Mix", "press=ok"});
  EXPECT_NE(out.find("AddStation 0x00000000 0\ndialog 205 list 3\n"), std::string::npos) << out;
  EXPECT_NE(out.find("press 0x00000000"), std::string::npos) << out;
  EXPECT_EQ(stations(), (std::vector<std::string>{"Mix/Drei.qbx", "Mix/One.qbx"}));
  EXPECT_EQ(read_file(shared_ + "/Mix/Drei.qbx"), "http://s/3");

  fs::remove_all(shared_);
  // Cancel on the list writes no station files.
  out = host({"AddStation=n,,"+ link + ",1", "press=cancel"});
  EXPECT_NE(out.find("press 0x00000000"), std::string::npos) << out;
  EXPECT_TRUE(stations().empty());

  // A refused entry shows the error and nothing else.
  const std::string bad = serve("dlgbad.pls", "[playlist]\nnumberofentries=1\nFile1=BAD://s\nTitle1=x\n");
  // In error mode the OK press returns 0x80004005 while the exit press returns 0, and no files are
  // written.
  out = host({"AddStation=n,,"+ bad + ",1", "press=ok", "press=exit"});
  EXPECT_NE(out.find("AddStation 0x00000000 0\ndialog 205 error 4 Unable to locate a valid radio station link\n"),
            std::string::npos) << out;
  EXPECT_NE(out.find("press 0x80004005\npress 0x00000000\n"), std::string::npos) << out;
  EXPECT_TRUE(stations().empty());
}

// A hostile playlist with entry after entry: only the first ones are checked, and the
// dialog says how many were left out.
TEST_F(RadioTest, LongPlaylistIsCheckedOnlyInPart) {
  // The playlist declares 65536 entries but holds 30000 untitled ones.
  std::string body = "[playlist]\nnumberofentries=65536\n";
  for (int n = 1; n <= 30000; ++n) body += "File" + std::to_string(n) + "=http://s/" + std::to_string(n) + "\n";
  // The body stays below 1 MiB, so the cut-off seen below comes from the entry limit alone.
  ASSERT_LT(body.size(), std::size_t{1} << 20);
  const std::string link = serve("long.pls", body);
  std::string out = add(link);
  EXPECT_NE(out.find("AddStation 0x00000000 0\n"), std::string::npos) << out;
  const auto files = stations();
  EXPECT_EQ(files.size(), 99u);
  EXPECT_EQ(std::count(files.begin(), files.end(), "https99.qbx"), 1);  // named from their links
  EXPECT_EQ(std::count(files.begin(), files.end(), "https100.qbx"), 0);

  fs::remove_all(shared_);
  out = host({"AddStation=n,,"+ link + ",1", "press=cancel"});
  // The note reports the count the playlist declares (65536), not the 30000 entries it holds.
  EXPECT_NE(out.find("AddStation 0x00000000 0\ndialog 205 list 99 note Only the first 99 of 65536 stations are "
                     "listed\n"),
            std::string::npos) << out;
}

}  // namespace

namespace {

// Returns true if HKEY_CLASSES_ROOT\key opens for reading. The handle is closed at once, since
// only the key's existence matters.
bool has_key(const std::string& key) {
  HKEY k = nullptr;
  if (RegOpenKeyEx(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

// Needs an X server and skips without one. controlhost shows the control's property pages, saves a
// shot and exits 0. The output must list one page, General, then the shot path and a frame result.
// The saved image must be over 200 px wide.
TEST_F(RadioTest, ItsPageShowsInAFrameOnAScreen) {
  qbx::testkit::Xvfb screen;
  if (screen.display().empty()) GTEST_SKIP() << "no Xvfb";
  const std::string shot = (lists_ / "radio_page.png").string();
  qbx::testkit::StartOptions opts;
  opts.args = {kProgId, "--pages-shot", shot, "/visible"};
  opts.env = {{"DISPLAY", screen.display()}, {"QT_QPA_PLATFORM", "xcb"}};
  qbx::testkit::RunningProgram p(*folder_, "controlhost", opts);
  EXPECT_EQ(p.wait_exit(std::chrono::seconds(60)).value_or(-1), 0) << p.out();
  EXPECT_NE(p.out().find("pages 0x00000000 1\npage General\nshot " + shot + "\nframe 0x00000000\n"), std::string::npos)
      << p.out();
  const QImage image(QString::fromStdString(shot));
  EXPECT_GT(image.width(), 200);
}

// On a screen the dialog stays for the person until it is closed; a shot saves it first.
TEST_F(RadioTest, TheDialogStaysOnTheScreenUntilItIsClosed) {
  // The first run shoots the list dialog while it is shown. Closing comes only after the shot, and
  // nothing is written because the shot closes the dialog like Cancel.
  qbx::testkit::Xvfb screen;
  if (screen.display().empty()) GTEST_SKIP() << "no Xvfb";
  const std::string two = serve("screen.pls", "[playlist]\nnumberofentries=2\nFile1=http://s/1\nTitle1=Jazz FM\n"
                                              "File2=http://s/2\nTitle2=Rock Radio\n");
  qbx::testkit::StartOptions opts;
  opts.env = {{"DISPLAY", screen.display()}, {"QT_QPA_PLATFORM", "xcb"}};

  const std::string shot = (lists_ / "station_dialog.png").string();
  opts.args = {kProgId, "AddStation=n,Jazz," + two + ",1", "--dialog-shot", shot, "/visible"};
  {
    qbx::testkit::RunningProgram p(*folder_, "controlhost", opts);
    EXPECT_EQ(p.wait_exit(std::chrono::seconds(60)).value_or(-1), 0) << p.out();
    EXPECT_NE(p.out().find("AddStation 0x00000000 0\ndialog 205 list 2\nshot " + shot + "\ndialog 205 closed\n"),
              std::string::npos) << p.out();
  }
  const QImage image(QString::fromStdString(shot));
  EXPECT_GT(image.width(), 295);  // the dialog's 295 x 175 units, at more than a pixel each
  EXPECT_GT(image.height(), 175);
  EXPECT_TRUE(stations().empty());  // the shot closes it as Cancel does

  // A refused entry's message, shown without the dialog asked for, until it is closed.
  const std::string bad = serve("screenbad.pls", "[playlist]\nnumberofentries=1\nFile1=BAD://s\nTitle1=x\n");
  opts.args = {kProgId, "AddStation=n,," + bad + ",0", "/visible"};
  // This second process lives until the end of the test. The error box appears with the dialog
  // flag 0.
  qbx::testkit::RunningProgram p(*folder_, "controlhost", opts);
  // The person closes it once it shows its message.
  const std::string shown = "dialog 205 error 4 Unable to locate a valid radio station link\n";
  // The test waits for the error line before closing, so the window is closed only after its
  // message is on screen.
  ASSERT_TRUE(qbx::testkit::wait_until([&] { return p.out().find(shown) != std::string::npos; },
                                       std::chrono::seconds(30)))
      << p.out();
  // Closes the window through the X server by its title, as a person would.
  ASSERT_TRUE(qbx::testkit::close_x_window(screen.display(), "Qbx Radio Station", std::chrono::seconds(30))) << p.out();
  EXPECT_EQ(p.wait_exit(std::chrono::seconds(30)).value_or(-1), 0) << p.out();
  // Closed by the person, not by the end of the calls.
  EXPECT_NE(p.out().find("AddStation 0x00000000 0\ndialog 205 error 4 Unable to locate a valid radio station link\n"
                         "dialog 205 closed\n"),
            std::string::npos) << p.out();
}

TEST_F(RadioTest, RegistrationRoundTripAndTheNameTable) {
  // Retrieve called with 1 returns 0x80020006, and Peek only has to run.
  const std::string out = host({"Retrieve=1,x", "Peek=x"});
  EXPECT_NE(out.find("Retrieve 0x80020006\n"), std::string::npos) << out;  // by its DISPID only
  const std::string clsid = "CLSID\\{6125F940-9D89-4086-88F1-59FF4ABF1CB3}";
  const std::vector<std::string> keys = {
      clsid + "\\InprocServer32", clsid + "\\Control", clsid + "\\ToolboxBitmap32", clsid + "\\MiscStatus\\1",
      clsid + "\\ProgID", clsid + "\\Implemented Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}",
      clsid + "\\Implemented Categories\\{7DD95802-9882-11CF-9FA9-00AA006C42C4}",
      "QBXRADIO_MFC.QbxRadio_MFCCtrl.1\\CLSID", "QBXRADIO_MFC.QbxRadio_MFCPropPage.1\\CLSID",
      "CLSID\\{CD5FBD2E-5BC0-47F1-87A8-B739C74FC0D2}\\InprocServer32"};
  // The module holds no type library: no key may send a caller looking for one.
  const std::vector<std::string> absent = {clsid + "\\TypeLib", "TypeLib\\{5F3613E2-5379-455A-945F-0A8E6F677AC2}",
                                           "Interface\\{4F3158A2-2FEF-47C0-BE5E-9CE720E7AB52}",
                                           "Interface\\{A6422100-5450-4F48-8AE0-719D6268B7FB}"};
  // After the suite's setup the ten keys exist and none of the absent ones do.
  for (const auto& k : keys) EXPECT_TRUE(has_key(k)) << k;
  for (const auto& k : absent) EXPECT_FALSE(has_key(k)) << k;
  const std::string lib = folder_->path("libQuorvaleRadio.so").string();
  const std::string regsvr = folder_->path("qbxregsvr").string();
  // Unregistering the library removes all ten keys, including the second class's InprocServer32.
  // Registering again brings them back without creating any of the absent ones.
  EXPECT_EQ(qbx::testkit::capture_output({regsvr, "/u", "/s", lib}), "");
  for (const auto& k : keys) EXPECT_FALSE(has_key(k)) << k;
  EXPECT_EQ(qbx::testkit::capture_output({regsvr, "/s", lib}), "");
  for (const auto& k : keys) EXPECT_TRUE(has_key(k)) << k;
  for (const auto& k : absent) EXPECT_FALSE(has_key(k)) << k;
}

}  // namespace
