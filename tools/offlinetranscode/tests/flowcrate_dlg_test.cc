// The main dialog against the test transcoder: listing, loading, transcoding, folders.
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <fstream>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QListWidget>

#include "platform/sys/folders.h"
#include "platform/ui/message_box.h"
#include "testkit/temp_dir.h"
#include "tools/offlinetranscode/tests/dialog_fixture.h"

namespace offline_test {
namespace {

using qbx::testkit::read_file;
using qbx::testkit::write_file;

// A fixture file of n bytes that no other fixture shares.
std::string media_bytes(char tag, std::size_t n) {
  // Every 97th byte is replaced by its index / 97, so a 200-byte file gets 0, 1 and 2 at offsets
  // 0, 97 and 194 and differs from the other fixtures.
  std::string s(n, tag);
  for (std::size_t i = 0; i < n; i += 97) s[i] = static_cast<char>(i / 97);
  return s;
}

TEST_F(DialogTest, ListsSortedAndLoadsTheFirstEntry) {
  write_file(media_ / "b.wma", media_bytes('b', 5000));
  write_file(media_ / "a.avi", media_bytes('a', 9000));
  write_file(media_ / "c.qbx", "http://127.0.0.1:9/jazz\r\n");
  write_file(media_ / "notes.txt", "x");
  write_file(media_ / ".hidden.avi", "x");
  for (const char* d : {"Zeta", "alpha", ".cache"}) fs::create_directory(media_ / d);
  open(media_.string());

  // Only media suffixes are listed, and names starting with a dot are skipped.
  EXPECT_EQ(list(IDC_FILELIST), (std::vector<std::string>{"a.avi", "b.wma", "c.qbx"}));
  // ".." comes first, then folders in case-insensitive order with dot folders skipped, so "alpha"
  // precedes "Zeta".
  EXPECT_EQ(list(IDC_DIRLIST), (std::vector<std::string>{"..", "alpha", "Zeta"}));
  EXPECT_EQ(text(IDC_FILESTEXT), "Media files (3 found)");
  EXPECT_EQ(dlg_->LoadedEntry(), 0);
  EXPECT_EQ(dlg_->ListGetCurSel(IDC_FILELIST), 0);
  EXPECT_EQ(text(IDC_OUTPUTNAME), "a.mpg");
  // Without another choice, the output folder is the shown folder.
  EXPECT_EQ(text(IDC_OUTPUTDIR), media_.string());
  EXPECT_EQ(text(IDC_MEDIADIR), media_.string());
  EXPECT_EQ(text(IDC_OUTPUTSIZE), "Output Size: 0 bytes");
  EXPECT_EQ(dlg_->GetWindowText(), "Flowcrate - a.avi");
  // The dialog makes the shown folder the current one.
  EXPECT_EQ(fs::current_path(), media_);

  struct stat st {};
  ASSERT_EQ(::stat((media_ / "a.avi").c_str(), &st), 0);
  std::tm tm{};
  // The expected date is built from the file's mtime in local time, as month/day/year.
  localtime_r(&st.st_mtime, &tm);
  char date[64];
  std::snprintf(date, sizeof(date), "File date: %02d/%02d/%d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
  EXPECT_EQ(text(IDC_FILEDATE), date);
  EXPECT_EQ(text(IDC_FILESIZE), "Size: 9000 bytes");
  // kFakeDuration's 30,000,000 units show as 3 seconds.
  EXPECT_EQ(text(IDC_DURATION), "Duration: 0 min  3 sec");
  EXPECT_TRUE(dlg_->IsItemEnabled(IDC_START));
  EXPECT_FALSE(dlg_->IsItemEnabled(IDC_STOP));
  // The callback is set before the first load, and a video load is followed by SetClock 1.
  EXPECT_EQ(log(), "SetCallback 1\nCanTranscodeFile " + (media_ / "a.avi").string() + "\nSetClock 1\n");
}

TEST_F(DialogTest, EntriesKeepTheirCaseForTheTranscoderAndGetLowerCaseOutputNames) {
  write_file(media_ / "Movie.AVI", media_bytes('m', 100));
  write_file(media_ / "Song.WMA", media_bytes('s', 100));
  write_file(media_ / "clip.wmv", media_bytes('c', 100));
  open(media_.string());
  // The sort ignores case, so "clip.wmv" precedes "Movie.AVI".
  ASSERT_EQ(list(IDC_FILELIST), (std::vector<std::string>{"clip.wmv", "Movie.AVI", "Song.WMA"}));
  struct Case {
    int index;
    const char* output;
    const char* clock;
  } const cases[] = {{1, "movie.mpg", "SetClock 1"}, {2, "song.mp3", "SetClock 0"}, {0, "clip.mpg", "SetClock 1"}};
  auto* files = qobject_cast<QListWidget*>(dlg_->GetDlgItem(IDC_FILELIST));
  for (const Case& c : cases) {
    // Changing the row loads that entry at once, without settle.
    files->setCurrentRow(c.index);
    EXPECT_EQ(text(IDC_OUTPUTNAME), c.output);
    // The transcoder gets the name in its original case; an audio entry gets SetClock 0.
    const std::string tail = "CanTranscodeFile " + (media_ / list(IDC_FILELIST)[c.index]).string() + "\n" + c.clock + "\n";
    EXPECT_TRUE(log().ends_with(tail)) << log();
  }
}

TEST_F(DialogTest, TranscodeAllWritesEveryFileThenRestsOnTheFirst) {
  const std::string a = media_bytes('a', 20000), b = media_bytes('b', 7000), c = media_bytes('c', 13000);
  write_file(media_ / "a.avi", a);
  write_file(media_ / "b.wma", b);
  write_file(media_ / "c.wmv", c);
  open(media_.string());
  // Checking the box before Start makes the end of each file start the next.
  dlg_->CheckDlgButton(IDC_TRANSCODEALL, true);
  click(IDC_START);
  // The state and buttons change within the click, and the progress timer starts with them.
  EXPECT_EQ(dlg_->State(), CFlowcrateDlg::kTranscoding);
  EXPECT_FALSE(dlg_->IsItemEnabled(IDC_START));
  EXPECT_TRUE(dlg_->IsItemEnabled(IDC_STOP));
  EXPECT_TRUE(dlg_->HasTimer(kProgressTimer));

  // The last output appearing is not enough; the chain must also have come back to idle.
  ASSERT_TRUE(wait_for([&] { return fs::exists(media_ / "c.mpg") && dlg_->State() == CFlowcrateDlg::kIdle; }, 20000));
  // The test transcoder's chunks are the input's own bytes, so each output must equal its input
  // byte for byte.
  EXPECT_EQ(read_file(media_ / "a.mpg"), a);
  EXPECT_EQ(read_file(media_ / "b.mp3"), b);
  EXPECT_EQ(read_file(media_ / "c.mpg"), c);
  // The chain ends on the first entry, loaded and not started.
  EXPECT_EQ(dlg_->ListGetCurSel(IDC_FILELIST), 0);
  // At the end, the first entry is loaded but not started, and the transcode-all box is unchecked.
  EXPECT_EQ(dlg_->LoadedEntry(), 0);
  EXPECT_FALSE(dlg_->TranscodeAll());
  EXPECT_TRUE(dlg_->IsItemEnabled(IDC_START));
  EXPECT_FALSE(dlg_->IsItemEnabled(IDC_STOP));
  EXPECT_FALSE(dlg_->HasTimer(kProgressTimer));
  const std::string calls = log();
  std::size_t starts = 0;
  // Counts the "Start" log lines: one per file.
  for (auto at = calls.find("Start\n"); at != std::string::npos; at = calls.find("Start\n", at + 1)) ++starts;
  EXPECT_EQ(starts, 3u);
}

TEST_F(DialogTest, StartAfterStopWritesTheWholeStreamAgain) {
  // 40 full chunks at 60 ms each take about 2.4 s, leaving time to stop partway.
  const std::string a = media_bytes('a', 4096 * 40);
  write_file(media_ / "a.avi", a);
  write_file(media_ / "b.avi", media_bytes('b', 100));
  open(media_.string());
  fake_->SetChunkDelay(60);
  click(IDC_START);
  // Waits for a progress tick that shows bytes written.
  ASSERT_TRUE(wait_for([&] { return text(IDC_OUTPUTSIZE) != "Output Size: 0 bytes"; }));
  EXPECT_EQ(text(IDC_POSITION).rfind("Position: 00m:0", 0), 0u) << text(IDC_POSITION);
  // Stop takes effect within the click: the state is idle when it returns.
  click(IDC_STOP);
  EXPECT_EQ(dlg_->State(), CFlowcrateDlg::kIdle);
  const auto partial = fs::file_size(media_ / "a.mpg");
  EXPECT_GT(partial, 0u);
  EXPECT_LT(partial, a.size());

  fake_->SetChunkDelay(1);
  click(IDC_START);
  // The end of a.avi moves on to b.avi.
  ASSERT_TRUE(wait_for([&] { return dlg_->LoadedEntry() == 1; }));
  // A Start after Stop would resume where the transcoder stopped, yet a.mpg must hold the whole of
  // a.avi again.
  EXPECT_EQ(read_file(media_ / "a.mpg"), a);
  EXPECT_EQ(dlg_->State(), CFlowcrateDlg::kIdle);
  // With transcode-all off, the next entry is loaded but not started.
  EXPECT_FALSE(fs::exists(media_ / "b.mpg"));
}

TEST_F(DialogTest, NextAndPreviousWrapAndEndARunningTranscode) {
  for (const char* name : {"a.avi", "b.avi", "c.avi"}) write_file(media_ / name, media_bytes(name[0], 4096 * 40));
  open(media_.string());
  struct Step {
    UINT message;
    int entry;
  } const steps[] = {{WM_APP_PREV_FILE, 2}, {WM_APP_NEXT_FILE, 0}, {WM_APP_NEXT_FILE, 1}, {WM_APP_PREV_FILE, 0}};
  for (const Step& s : steps) {
    // From entry 0, previous wraps to the last entry, 2, and next from 2 wraps back to 0.
    dlg_->PostMessage(s.message, 0, 0);
    settle();
    EXPECT_EQ(dlg_->ListGetCurSel(IDC_FILELIST), s.entry);
    EXPECT_EQ(dlg_->LoadedEntry(), s.entry);
  }
  // Moving on ends the running transcode and leaves the next entry loaded, not started.
  fake_->SetChunkDelay(50);
  // The 50 ms delay keeps the transcode running when the next-file message arrives.
  click(IDC_START);
  ASSERT_EQ(dlg_->State(), CFlowcrateDlg::kTranscoding);
  dlg_->PostMessage(WM_APP_NEXT_FILE, 0, 0);
  settle();
  EXPECT_EQ(dlg_->State(), CFlowcrateDlg::kIdle);
  EXPECT_EQ(dlg_->LoadedEntry(), 1);
  // The running transcode is stopped before b.avi is loaded.
  EXPECT_TRUE(log().ends_with("Start\nStop\nCanTranscodeFile " + (media_ / "b.avi").string() + "\nSetClock 1\n")) << log();
  // Closing while transcoding stops first.
  click(IDC_START);
  ASSERT_EQ(dlg_->State(), CFlowcrateDlg::kTranscoding);
  // Exiting stops a running transcode before closing.
  click(ID_FILE_EXIT);
  EXPECT_EQ(dlg_->State(), CFlowcrateDlg::kIdle);
  EXPECT_TRUE(log().ends_with("Start\nStop\n")) << log();
  const auto written = fs::file_size(media_ / "b.mpg");
  // Waits 200 ms to show that the worker writes no more chunks after Stop.
  QTest::qWait(200);
  EXPECT_EQ(fs::file_size(media_ / "b.mpg"), written) << "nothing is written after Stop";
}

TEST_F(DialogTest, AnOutputFolderThatIsGoneStartsNothing) {
  write_file(media_ / "a.avi", media_bytes('a', 100));
  const fs::path out = dir_.path() / "out";
  fs::create_directory(out);
  open(media_.string());
  // Change mode switches the folder controls to choosing the output folder.
  click(IDC_CHANGEMODE);
  EXPECT_EQ(text(IDC_CHANGEMODE), "Change to Source");
  EXPECT_EQ(text(IDC_SELECTDIRTEXT), "Select a Media Output Directory");
  // The queued answer is returned by the folder picker that Set Media Directory opens.
  qbx::ui::testing::queue_folder(out.string());
  click(IDC_SETMEDIADIR);
  settle();
  // The chosen output folder is kept with a trailing slash.
  EXPECT_EQ(dlg_->OutputFolder(), out.string() + "/");
  EXPECT_EQ(text(IDC_OUTPUTDIR), out.string() + "/");
  click(IDC_CHANGEMODE);
  settle();
  EXPECT_EQ(text(IDC_CHANGEMODE), "Change to Destination");
  EXPECT_EQ(text(IDC_SELECTDIRTEXT), "Select a Media Input Directory");
  EXPECT_EQ(dlg_->ShownFolder(), media_.string());
  ASSERT_EQ(dlg_->LoadedEntry(), 0);

  fs::remove(out);
  // Opening the output file in the removed folder fails before the transcoder is started.
  click(IDC_START);
  EXPECT_EQ(dlg_->State(), CFlowcrateDlg::kIdle);
  const auto boxes = qbx::ui::testing::shown_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "Media error");
  // The box names the full output path it could not create.
  EXPECT_NE(boxes[0].text.find(out.string() + "/a.mpg"), std::string::npos) << boxes[0].text;
  EXPECT_EQ(qbx::ui::testing::beeps(), (std::vector<UINT>{0}));
  EXPECT_EQ(log().find("Start\n"), std::string::npos);
  EXPECT_FALSE(dlg_->HasTimer(kProgressTimer));
}

TEST_F(DialogTest, AFailedStartLeavesNoFileAndStaysIdle) {
  write_file(media_ / "a.avi", media_bytes('a', 100));
  open(media_.string());
  fake_->SetStartResult(S_FALSE);
  click(IDC_START);
  EXPECT_EQ(dlg_->State(), CFlowcrateDlg::kIdle);
  // A refused Start removes the output file that had been opened for it.
  EXPECT_FALSE(fs::exists(media_ / "a.mpg"));
  EXPECT_TRUE(dlg_->IsItemEnabled(IDC_START));
  EXPECT_FALSE(dlg_->IsItemEnabled(IDC_STOP));
  // The next press tries again rather than taking the transcode for running.
  fake_->SetStartResult(S_OK);
  // After a refused Start, the dialog is idle, so the next press starts again.
  click(IDC_START);
  EXPECT_EQ(dlg_->State(), CFlowcrateDlg::kTranscoding);
}

TEST_F(DialogTest, BadInputBeepsAndWritesNothing) {
  write_file(media_ / "a.avi", "CORRUPT" + media_bytes('a', 100));
  write_file(media_ / "b.qbx", "BAD station\r\n");
  open(media_.string());
  // A refused load leaves no entry loaded (-1) and Start disabled.
  EXPECT_FALSE(dlg_->IsItemEnabled(IDC_START));
  EXPECT_EQ(dlg_->LoadedEntry(), -1);
  qobject_cast<QListWidget*>(dlg_->GetDlgItem(IDC_FILELIST))->setCurrentRow(1);
  EXPECT_FALSE(dlg_->IsItemEnabled(IDC_START));
  // Each refused load beeps once with type 0.
  EXPECT_EQ(qbx::ui::testing::beeps(), (std::vector<UINT>{0, 0}));
  // The menu's Start command does nothing either while no entry is loaded.
  click(ID_TRANSCODE_START);
  EXPECT_EQ(log().find("Start\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(media_ / "a.mpg"));
  EXPECT_FALSE(fs::exists(media_ / "b.mp3"));
}

// A listed station file that is swapped for a FIFO before it is loaded is bad input at
// once; the reader does not wait for a writer.
TEST_F(DialogTest, AStationSwappedForAFifoIsBadInput) {
  write_file(media_ / "a.qbx", "http://127.0.0.1:9/a\r\n");
  write_file(media_ / "b.qbx", "http://127.0.0.1:9/b\r\n");
  open(media_.string());
  ASSERT_EQ(dlg_->LoadedEntry(), 0);
  fs::remove(media_ / "b.qbx");
  // The FIFO has no writer, so a reader that waited for one would hang the test.
  ASSERT_EQ(::mkfifo((media_ / "b.qbx").c_str(), 0600), 0);
  qobject_cast<QListWidget*>(dlg_->GetDlgItem(IDC_FILELIST))->setCurrentRow(1);
  EXPECT_EQ(dlg_->LoadedEntry(), -1);
  EXPECT_FALSE(dlg_->IsItemEnabled(IDC_START));
  EXPECT_EQ(qbx::ui::testing::beeps(), (std::vector<UINT>{0}));
  // The transcoder is never asked about the station.
  EXPECT_EQ(log().find("CanTranscodeRadio http://127.0.0.1:9/b"), std::string::npos) << log();
}

TEST_F(DialogTest, AStationRunsUntilStoppedAndWritesOneUnbrokenRun) {
  write_file(media_ / "jazz.qbx", "http://127.0.0.1:9/jazz  \r\nJazz\r\n");
  write_file(media_ / "list.qbx", "[playlist]\nFile1=http://127.0.0.1:9/x\n");
  open(media_.string());
  // The trailing spaces after the station's first line are dropped.
  EXPECT_TRUE(log().ends_with("CanTranscodeRadio http://127.0.0.1:9/jazz\n")) << log();
  auto* files = qobject_cast<QListWidget*>(dlg_->GetDlgItem(IDC_FILELIST));
  // A playlist goes by its path.
  files->setCurrentRow(1);
  // A playlist is handed over as the station file's path.
  EXPECT_TRUE(log().ends_with("CanTranscodeRadio " + (media_ / "list.qbx").string() + "\n")) << log();
  files->setCurrentRow(0);
  ASSERT_EQ(text(IDC_OUTPUTNAME), "jazz.mp3");
  // A station reports a duration of 0.
  EXPECT_EQ(text(IDC_DURATION), "Duration: 0 min  0 sec");

  fake_->SetChunkDelay(20);
  click(IDC_START);
  // Several ticks: a duration of 0 is no end.
  QTest::qWait(1600);
  // 1.6 s covers three 500 ms progress ticks; a duration of 0 must not end the transcode.
  EXPECT_EQ(dlg_->State(), CFlowcrateDlg::kTranscoding);
  EXPECT_EQ(dlg_->LoadedEntry(), 0);
  click(IDC_STOP);
  const std::string out = read_file(media_ / "jazz.mp3");
  // More than one chunk is required, so a gap or repeat between chunks would show.
  ASSERT_GT(out.size(), 4096u);
  bool unbroken = true;
  // Byte i must be i % 251 from the very first byte, so the output starts at 0 with nothing
  // skipped or repeated.
  for (std::size_t i = 0; i < out.size() && unbroken; ++i) unbroken = static_cast<unsigned char>(out[i]) == i % 251;
  EXPECT_TRUE(unbroken);
  // Stop ends only this entry; the playlist is not transcoded.
  EXPECT_FALSE(fs::exists(media_ / "list.mp3"));
}

TEST_F(DialogTest, FoldersThatCannotBeShownListNothing) {
  write_file(media_ / "a.avi", "x");
  const std::string missing = (dir_.path() / "no such folder").string();
  const std::string too_long = "/" + std::string(300, 'x');
  struct Case {
    std::string folder;
    std::string edit;
    std::size_t boxes;
  } const cases[] = {{missing, missing, 0}, {too_long, "", 1}};
  for (const Case& c : cases) {
    // The current folder holds a.avi, so a fallback to listing the current folder would show an
    // entry and fail the test.
    ASSERT_EQ(::chdir(media_.c_str()), 0);
    open(c.folder);
    EXPECT_EQ(dlg_->ListGetCount(IDC_FILELIST), 0) << c.folder;
    EXPECT_EQ(dlg_->ListGetCount(IDC_DIRLIST), 0) << c.folder;
    EXPECT_FALSE(dlg_->IsItemEnabled(IDC_START));
    // A missing folder stays in the edit as typed, while the 301-character path is cut to its
    // first 260 characters.
    EXPECT_EQ(text(IDC_MEDIADIR), c.edit.empty() ? too_long.substr(0, 260) : c.edit);
    // Only the too-long path shows a box; a missing folder just lists nothing.
    EXPECT_EQ(qbx::ui::testing::shown_boxes().size(), c.boxes);
  }
  EXPECT_EQ(qbx::ui::testing::shown_boxes().at(0).title, "Media error");
}

TEST_F(DialogTest, AFilePathWithThePickerCancelledIsNoFolder) {
  write_file(media_ / "a.avi", "x");
  open(media_.string());
  // Typing a file path makes Set Media Directory open the picker, and cancelling it leaves no
  // valid folder.
  dlg_->SetDlgItemText(IDC_MEDIADIR, (media_ / "a.avi").string());
  qbx::ui::testing::queue_folder(std::nullopt);
  click(IDC_SETMEDIADIR);
  EXPECT_EQ(qbx::ui::testing::shown_dialogs(), (std::vector<std::string>{"Select Source Directory"}));
  const auto boxes = qbx::ui::testing::shown_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Please enter a valid directory name.");
  EXPECT_EQ(boxes[0].title, "Media error");
  EXPECT_FALSE(dlg_->IsItemEnabled(IDC_START));
}

TEST_F(DialogTest, SubfoldersAndSpecialFoldersAreShown) {
  fs::create_directories(media_ / "Sub");
  write_file(media_ / "Sub" / "x.wmv", "x");
  open(media_.string());
  auto* dirs = qobject_cast<QListWidget*>(dlg_->GetDlgItem(IDC_DIRLIST));
  // Row 0 is "..", so row 1 is "Sub".
  dirs->setCurrentRow(1);
  emit dirs->itemDoubleClicked(dirs->currentItem());
  settle();
  EXPECT_EQ(dlg_->ShownFolder(), (media_ / "Sub").string());
  EXPECT_EQ(list(IDC_FILELIST), (std::vector<std::string>{"x.wmv"}));
  dirs->setCurrentRow(0);
  emit dirs->itemDoubleClicked(dirs->currentItem());
  settle();
  EXPECT_EQ(dlg_->ShownFolder(), media_.string());

  const std::string root = (dir_.path() / "root").string();
  // Special folders are resolved with the create flag set, so they exist under the test's root.
  const std::string documents = qbx::sys::special_folder(qbx::sys::SpecialFolder::Personal, true);
  const std::string videos = qbx::sys::special_folder(qbx::sys::SpecialFolder::MyVideos, true);
  // The My Radio command expects this folder inside Documents.
  fs::create_directories(documents + "/My Radio");
  struct Case {
    int command;
    std::string folder;
  } const cases[] = {
      {ID_FOLDERS_MYRADIO, documents + "/My Radio"},
      {ID_FOLDERS_MYDOCUMENTS, documents},
      {ID_FOLDERS_MYVIDEOS, videos},
      {ID_FOLDERS_LOCALDISK, "/"},
  };
  for (const Case& c : cases) {
    click(c.command);
    settle();
    EXPECT_EQ(dlg_->ShownFolder(), c.folder);
    EXPECT_EQ(text(IDC_MEDIADIR), c.folder);
    // Each command also makes the shown folder the current one.
    EXPECT_EQ(fs::current_path(), fs::path(c.folder));
  }
  const auto at_root = list(IDC_DIRLIST);
  // "/" lists no ".." entry.
  EXPECT_EQ(std::find(at_root.begin(), at_root.end(), ".."), at_root.end()) << "the root has no parent entry";
  // Without a command line the dialog opens on My Videos.
  open("");
  // With an empty command line, both the shown and output folders are My Videos.
  EXPECT_EQ(dlg_->ShownFolder(), videos);
  EXPECT_EQ(dlg_->OutputFolder(), videos);
}

TEST_F(DialogTest, HelpShowsTheAboutBox) {
  open(media_.string());
  std::vector<std::string> texts;
  // The hook reads the About box's labels and answers IDOK, so no user is needed to close it.
  qbx::ui::testing::set_modal_hook([&](qbx::ui::Dialog& about) {
    for (QLabel* l : about.findChildren<QLabel*>()) texts.push_back(l->text().toStdString());
    return IDOK;
  });
  click(ID_HELP_ABOUT);
  EXPECT_EQ(qbx::ui::testing::shown_dialogs(), (std::vector<std::string>{"About Flowcrate"}));
  EXPECT_EQ(texts, (std::vector<std::string>{"Flowcrate", "Version 1.0"}));
}

TEST_F(DialogTest, TheSystemMenuShowsTheAboutBoxToo) {
  open(media_.string());
  const auto items = dlg_->SystemMenuItems();
  ASSERT_GE(items.size(), 2u);
  // The About entry is appended after a separator at the end of the system menu.
  EXPECT_EQ(items[items.size() - 2], (std::pair<int, std::string>{0, ""}));
  EXPECT_EQ(items.back(), (std::pair<int, std::string>{IDM_ABOUTBOX, "&About Flowcrate..."}));
  EXPECT_EQ(IDM_ABOUTBOX, 16);
  // Chosen from the menu as a user does.
  for (QAction* a : dlg_->GetSystemMenu()->actions()) {
    // The action whose data holds IDM_ABOUTBOX is triggered, as a click on it would be.
    if (a->data().toInt() == IDM_ABOUTBOX) a->trigger();
  }
  EXPECT_EQ(qbx::ui::testing::shown_dialogs(), (std::vector<std::string>{"About Flowcrate"}));
}

TEST(Program, EndsWithOneWithoutATranscoder) {
  qbx::testkit::TempDir dir;
  qbx::testkit::RunOptions o;
  // A fresh empty registry has no transcoder registered; the offscreen platform lets Qt run
  // without a display.
  o.env = {{"QBX_REGISTRY", (dir.path() / "registry").string()},
           {"QBX_ROOT", (dir.path() / "root").string()},
           {"QBX_DEBUG_LOG", (dir.path() / "debug.log").string()},
           {"QT_QPA_PLATFORM", "offscreen"}};
  EXPECT_EQ(qbx::testkit::run({PROGRAM_PATH}, o).code, 1);
  // The program's exit code is 1, and the debug log records the failed creation with its result
  // code.
  EXPECT_NE(read_file(dir.path() / "debug.log").find("cannot create the Transcoder Class (0x80040154)"),
            std::string::npos);
}

}  // namespace
}  // namespace offline_test
