/*
 * Unit tests for CStateMachine, run against a FakeMain that records each state command and page
 * call as a text line instead of reaching a box or a page. A test builds dongle command and
 * acknowledge records with Message and feeds them through ChangeState. It then drains the recorded
 * lines with TakeCommands and TakePages and compares them with what the state, the playlist or the
 * key should produce. The fixture initialises the machine against the fake in its constructor, and
 * table-driven tests re-initialise that same machine for every case. Enter reaches a starting
 * state by playing an item whose kind selects it. The threaded tests check that playlist
 * additions, stop acknowledges, page calls and Uninitialize can interleave without stalling and
 * keep the playlist position in range.
 */
#include "uiengine/state_machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "common/tcp/utility_tcp.h"
#include "common/xml/xml.h"
#include "platform/base/byte_order.h"
#include "platform/sys/atoms.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"
#include "uiengine/quorvale_dll_main.h"
#include "uiengine/state_machine_keys.h"

namespace qbx::uiengine {
namespace {

namespace dm = dongle_msg;
namespace fs = std::filesystem;
using namespace state_keys;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// The engine as the state machine sees it: commands and page calls are recorded.
class FakeMain : public CQuorvaleDLLMain {
 public:
  // Guards commands and pages only, because the tests record from helper threads; the counters and
  // flags below are read and written without it.
  std::mutex mutex;
  // One line per state command: the command number, then the path, " menuN" for the first menu
  // value and " pX,Y" for the first two params, as in "8 menu1" or "1 p4,70".
  Lines commands;
  Lines pages;
  // GetWebPageInfo reports these two values; the key tests overwrite them per case to stand for
  // the page and element in focus.
  std::string page_name = "VIDEOS";
  std::string active_id;
  int releases = 0;
  int osd_stops = 0;
  int continue_flag = 0;
  // Runs inside CallPageScriptViaHost before the call is recorded, so a test can act while a page
  // call is still in progress.
  std::function<void()> on_page_call;

  // Only menu[0] and params[0..1] reach the line, so a test cannot tell apart commands that differ
  // only in later entries.
  int SendStateCommand(const StateCommand& c) override {
    std::string line = std::to_string(c.command);
    if (!c.path.empty()) line += " " + c.path;
    if (c.has_menu) line += " menu" + std::to_string(c.menu[0]);
    if (c.has_params) line += " p" + std::to_string(c.params[0]) + "," + std::to_string(c.params[1]);
    std::lock_guard lock(mutex);
    commands.push_back(line);
    return 1;
  }
  int CallPageScriptViaHost(const std::string& f, const std::string& a, const std::string& b,
                            const std::string& c) override {
    // Runs before the lock is taken, so a hook that makes another thread send commands does not
    // block on mutex while this call waits for that thread.
    if (on_page_call) on_page_call();
    std::lock_guard lock(mutex);
    // Empty arguments still get their separator, which is why expected lines end in "|" as in
    // "OnNotify|1|film.MPG|".
    pages.push_back(f + "|" + a + "|" + b + "|" + c);
    return 1;
  }
  // Run at once: the order of commands and page calls is what these tests read.
  void PostPageScriptViaHost(PageCall c) override {
    CallPageScriptViaHost(c.function, c.argument1, c.argument2, c.argument3);
  }
  // Always succeeds, so the machine's choices depend only on page_name and active_id.
  int GetWebPageInfo(std::string* page, std::string* id) override {
    *page = page_name;
    *id = active_id;
    return 1;
  }
  void StopOSD() override { ++osd_stops; }
  void ReleaseBoxLock() override { ++releases; }
  void SetContinueFlag(int on) override { continue_flag = on; }
  Lines TakeCommands() {
    std::lock_guard lock(mutex);
    // The exchange hands back everything recorded so far and leaves the list empty, so each check
    // sees only the lines since the previous take.
    return std::exchange(commands, {});
  }
  Lines TakePages() {
    std::lock_guard lock(mutex);
    return std::exchange(pages, {});
  }
};

// Starts from a zeroed record; error and opcode are narrowed to one byte, so values above 255
// would wrap.
dm::Record Message(std::uint8_t type, int opcode, int error = 0, std::uint32_t param = 0) {
  dm::Record r{};
  r[dm::kType] = type;
  r[dm::kOpCode] = static_cast<std::uint8_t>(opcode);
  r[dm::kError] = static_cast<std::uint8_t>(error);
  // As the receive loop hands it over: params in host order.
  std::memcpy(r.data() + dm::kParam, &param, sizeof param);
  return r;
}

class StateMachineTest : public ::testing::Test {
 protected:
  StateMachineTest() {
    // The resume test names its atom "KK-" plus this identity, so the two strings must stay the
    // same.
    common::CUtilityTcp::SetBoxIdentity("00-0A-0B-FF-10-01");
    sm_.Initialize(&main_);
    // Keeps the wait before a video start short; the release test raises it to 60000 so that a
    // call is still waiting when Uninitialize runs.
    sm_.SetVideoStartPause(1);
  }
  void Command(int opcode, const std::string& path) {
    // Commands carry the item path; acknowledges pass nullptr, and the machine must use what the
    // preceding command left.
    sm_.ChangeState(Message(dm::rfbDongleCommand, opcode), &path);
  }
  void Ack(int opcode, int error = 0, std::uint32_t param = 0) {
    sm_.ChangeState(Message(dm::rfbDongleAck, opcode, error, param), nullptr);
  }
  // Plays an item from the menu so that its kind decides the state.
  void Enter(int state) {
    // Indexed by state number: 2 is a video, 3 a song, 4 a radio item; only 1 to 4 are used, and
    // state 1, the menu, plays nothing.
    static const char* items[] = {"", "", "/m/film.mpg", "/m/song.mp3", "/m/station.qbx"};
    if (state != QUORVALE_STATE_MENU) {
      Command(dm::RDC_PLAY, items[state]);
      Ack(dm::RDC_PLAY);
    }
    ASSERT_EQ(sm_.GetState(), state);
    // Drains what reaching the state produced, so the test reads only what its own steps cause.
    main_.TakeCommands();
    main_.TakePages();
  }
  // Writes a small non-empty regular file, creating its parent folders, because the playlist code
  // drops entries that are not regular files.
  std::string File(const std::string& name, const std::string& bytes = "x") {
    auto path = dir_.path() / name;
    fs::create_directories(path.parent_path());
    testkit::write_file(path, bytes);
    return path.string();
  }

  testkit::TempDir dir_;
  // Points the global atom store into this test's temp folder; it must be declared after dir_,
  // which it reads while being built.
  testkit::ScopedEnv atoms_{"QBX_ATOMS", (dir_.path() / "atoms").string()};
  FakeMain main_;
  // Declared after main_, so the machine is destroyed first and never outlives the fake it points
  // at.
  CStateMachine sm_;
};

TEST_F(StateMachineTest, AcknowledgesMoveTheStateQueueCommandsAndCallThePage) {
  // One row per transition: the start state, the command path, an optional playlist, the
  // acknowledge, and the state, commands and page calls expected.
  struct Case {
    const char* name;
    int from;
    const char* item;      // the path of the command before the acknowledge
    Lines playlist;        // played from position 1 when not empty
    int opcode, error;
    std::uint32_t param;
    int to;
    Lines commands;
    Lines pages;
  };
  const std::string a = File("a.mp3"), b = File("b.mp3"), c = File("c.mp3");
  const Case cases[] = {
      {"video from the menu", 1, "/m/film.MPG", {}, dm::RDC_PLAY, 0, 0, 2, {"100", "100", "8 menu1"},
       {"OnNotify|1|film.MPG|"}},
      {"rewind of a radio item", 1, "/m/x.qbx", {}, dm::RDC_REWD, 0, 0, 4, {"100"}, {}},
      {"music from the menu", 1, "/m/x.wma", {}, dm::RDC_PLAY, 0, 0, 3, {"100"}, {"OnNotify|1|x.wma|"}},
      {"error pop-up in the menu", 1, "/m/film.mpg", {}, dm::RDC_PLAY, 17, 0, 1, {"100"},
       {"DisplayPopupMessage|PAL Video not supported on NTSC display|1|"}},
      {"error during a video shows nothing", 2, "/m/film.mpg", {}, dm::RDC_PLAY, 17, 0, 2, {}, {}},
      {"error during music frees the busy icon", 3, "/m/song.mp3", {}, dm::RDC_PLAY, 6, 0, 3, {"100"}, {}},
      {"end-of-play reason alone", 1, "", {}, dm::RDC_PLAY, 0, 3, 1, {"100"}, {"DisplayPopupMessage|Undefined|1|"}},
      {"server lost during a playlist", 3, "", {"a", "b"}, dm::RDC_PLAY, 20, 0, 1, {"8 menu0"},
       {"DisplayPopupMessage|Failed to contact streaming server|1|"}},
      {"stop of a video", 2, "", {}, dm::RDC_STOP, 0, 0, 1, {"3", "8 menu0"}, {"OnNotify|2||"}},
      {"stop of music", 3, "", {}, dm::RDC_STOP, 0, 0, 1, {"100"}, {"OnNotify|2||"}},
      {"stop in a playlist plays the next", 3, "", {"a", "b"}, dm::RDC_STOP, 0, 0, 3, {"100", "1 b"},
       {"OnNotify|2||"}},
      {"video to music", 2, "/m/x.mp3", {}, dm::RDC_PLAY, 0, 0, 3, {"8 menu0"}, {"OnNotify|1|x.mp3|"}},
      {"video to radio", 2, "/m/x.QBX", {}, dm::RDC_PLAY, 0, 0, 4, {"8 menu0"}, {"OnNotify|1|x.QBX|"}},
      {"music to video", 3, "/m/x.avi", {}, dm::RDC_PLAY, 0, 0, 2, {"8 menu1"}, {"OnNotify|1|x.avi|"}},
      {"music to radio", 3, "/m/x.qbx", {}, dm::RDC_PLAY, 0, 0, 4, {"8 menu0"}, {"OnNotify|1|x.qbx|"}},
      {"radio to music", 4, "/m/x.mp3", {}, dm::RDC_PLAY, 0, 0, 3, {"8 menu0"}, {"OnNotify|1|x.mp3|"}},
      {"radio to video", 4, "/m/x.dvr-ms", {}, dm::RDC_PLAY, 0, 0, 2, {"8 menu1"}, {"OnNotify|1|x.dvr-ms|"}},
      {"pause acknowledge", 3, "", {}, dm::RDC_PAUSE, 0, 0, 3, {}, {}},
  };
  // Each row starts from a freshly initialised machine. Example, "video from the menu": from 1, a
  // PLAY acknowledge with error 0 ends in state 2 with commands "100", "100", "8 menu1" and one
  // OnNotify call.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    sm_.Initialize(&main_);
    sm_.SetVideoStartPause(1);
    Enter(k.from);
    // The rows name files by letter; the real temp paths are known only at run time.
    for (const std::string& name : k.playlist) sm_.PlayList_Add(name == "a" ? a : name == "b" ? b : c);
    Command(dm::RDC_PLAY, k.item);
    // Drops what PlayList_Add and the command sent, so only the acknowledge's own commands are
    // compared.
    main_.TakeCommands();
    Ack(k.opcode, k.error, k.param);
    EXPECT_EQ(sm_.GetState(), k.to);
    // StateCopy must follow GetState in every transition.
    EXPECT_EQ(sm_.StateCopy(), k.to);
    Lines want = k.commands;
    for (std::string& line : want) {
      // A row can only hold the placeholder "1 b"; it is swapped for the real path of b here.
      if (line == "1 b") line = "1 " + b;
    }
    EXPECT_EQ(main_.TakeCommands(), want);
    EXPECT_EQ(main_.TakePages(), k.pages);
  }
}

// An error acknowledge (17) locks keys for kPopupKeyLockSeconds, and later acknowledges end the
// lock.
TEST_F(StateMachineTest, ErrorsLockKeysBrieflyAndPlainAcknowledgesEndTheLocks) {
  Command(dm::RDC_PLAY, "/m/film.mpg");
  Ack(dm::RDC_PLAY, 17);
  EXPECT_EQ(sm_.KeyLockLimit(), kPopupKeyLockSeconds);
  EXPECT_NE(sm_.KeyLockStart(), 0u);

  // A video: the box lock ends at the third acknowledge.
  Ack(dm::RDC_PLAY);
  EXPECT_EQ(sm_.GetState(), QUORVALE_STATE_PLAY);
  EXPECT_EQ(main_.releases, 0);
  // Set so that the next acknowledge can be seen clearing it.
  sm_.SetResumeMenuFlag(1);
  Ack(dm::RDC_VOLUP);
  EXPECT_EQ(main_.releases, 0);
  EXPECT_EQ(sm_.KeyLockLimit(), kUnlockKeyLockSeconds);
  EXPECT_EQ(sm_.ResumeMenuFlag(), 0);
  // The second acknowledge after the video started (AcknowledgeCount 2) is the one that releases
  // the box lock; the first only shortens the key lock to kUnlockKeyLockSeconds.
  Ack(dm::RDC_VOLUP);
  EXPECT_EQ(main_.releases, 1);
  EXPECT_EQ(sm_.AcknowledgeCount(), 2);

  // Music: its own play acknowledge ends them.
  sm_.Initialize(&main_);
  Command(dm::RDC_PLAY, "/m/song.mp3");
  Ack(dm::RDC_PLAY);
  EXPECT_EQ(sm_.GetState(), QUORVALE_STATE_MEDIA);
  EXPECT_EQ(main_.releases, 2);
}

// The command has no path, so the ".wmv" copy decides that a video is playing; the FFWD opcode is
// recorded as the last play opcode, while the trick mode stays normal.
TEST_F(StateMachineTest, PlayAcknowledgeWithoutItemUsesTheMediaPathCopy) {
  sm_.SetMediaPathCopy("/m/film.wmv");
  Command(dm::RDC_PLAY, "");
  Ack(dm::RDC_FFWD);
  EXPECT_EQ(sm_.GetState(), QUORVALE_STATE_PLAY);
  EXPECT_EQ(sm_.LastPlayOpcode(), dm::RDC_FFWD);
  EXPECT_EQ(sm_.TrickMode(), kTrickNormal);
}

TEST_F(StateMachineTest, ResumeAsksForASingleFileAndReplaysAPlaylistItem) {
  // For a single file, a resume end asks the page and removes the atom named after the box
  // identity (the lookup then returns 0).
  sys::global_add_atom("KK-00-0A-0B-FF-10-01");
  Enter(QUORVALE_STATE_PLAY);
  Command(dm::RDC_PLAY, "/m/film.mpg");
  Ack(dm::RDC_PLAY, 0, dm::EOP_RESUME);
  EXPECT_EQ(main_.TakePages(), Lines{"DisplayResumeQuestion|/m/film.mpg||"});
  EXPECT_EQ(sm_.ResumeMenuFlag(), 1);
  EXPECT_EQ(sys::global_find_atom("KK-00-0A-0B-FF-10-01"), 0);
  EXPECT_EQ(main_.TakeCommands(), Lines{});

  // With a playlist the same resume end sends command 102 for the playlist's item, a here, and
  // asks the page nothing.
  const std::string a = File("a.mpg"), b = File("b.mpg");
  sm_.PlayList_Add(a);
  sm_.PlayList_Add(b);
  main_.TakeCommands();
  Ack(dm::RDC_PLAY, 0, dm::EOP_RESUME);
  EXPECT_EQ(main_.TakeCommands(), Lines{"102 " + a});
  EXPECT_EQ(main_.TakePages(), Lines{});
}

TEST_F(StateMachineTest, StopAcknowledgesGoRoundThePlaylistAndAStopCommandEndsIt) {
  Enter(QUORVALE_STATE_MEDIA);
  const std::string a = File("a.mp3"), b = File("b.mp3"), c = File("c.mp3");
  for (const auto& p : {a, b, c}) sm_.PlayList_Add(p);
  // Each add sends 101 and the first one also starts its item, so three adds give four lines.
  EXPECT_EQ(main_.TakeCommands(), (Lines{"1 " + a, "101", "101", "101"}));
  EXPECT_EQ(main_.continue_flag, 1);
  // Each stop acknowledge sends 100 and then plays the next item, wrapping from c back to a.
  for (const auto& next : {b, c, a, b}) {
    Ack(dm::RDC_STOP);
    EXPECT_EQ(main_.TakeCommands(), (Lines{"100", "1 " + next}));
  }
  // After b is played a second time the position is 2, so positions count from 1.
  EXPECT_EQ(sm_.PlaylistPosition(), 2);
  // A stop command empties the playlist at once, and its acknowledge then returns the machine to
  // the menu.
  Command(dm::RDC_STOP, "");
  EXPECT_TRUE(sm_.Playlist().empty());
  Ack(dm::RDC_STOP);
  EXPECT_EQ(sm_.GetState(), QUORVALE_STATE_MENU);
}

// A result of 0 means the machine took the key, whether or not it sent a command; 1 leaves the key
// to the page. A digit key sends a jump: 7 becomes params 4,70.
TEST_F(StateMachineTest, KeysByStateAndPage) {
  struct Case {
    const char* name;
    int state;
    const char* page;
    const char* active;
    int key;
    int result;
    Lines commands;
  };
  const Case cases[] = {
      {"play", 2, "VIDEOS", "", VK_F5, 0, {"1"}},
      {"rewind", 2, "VIDEOS", "", VK_F8, 0, {"4"}},
      {"forward", 2, "VIDEOS", "", VK_F9, 0, {"5"}},
      {"volume down", 2, "VIDEOS", "", VK_Z, 0, {"7"}},
      {"volume up", 2, "VIDEOS", "", VK_RIGHT, 0, {"6"}},
      {"jump", 2, "VIDEOS", "", VK_NUMPAD0 + 7, 0, {"1 p4,70"}},
      // The skip interval is the engine's setting: 0 on an engine not started.
      {"skip forward", 2, "VIDEOS", "", VK_F12, 0, {"1 p2,0"}},
      {"skip back", 2, "VIDEOS", "", VK_F11, 0, {"1 p3,0"}},
      {"other key during a video", 2, "VIDEOS", "", 'Q', 0, {}},
      {"mute", 1, "MUSIC", "", VK_F10, 0, {"9"}},
      {"stop", 3, "MUSIC", "", VK_F7, 0, {"3"}},
      {"stop key on the slide show", 1, "pictures", "frameSlideShow", VK_F7, 1, {}},
      {"pause", 3, "MUSIC", "", VK_F6, 0, {"2"}},
      {"pause on the slide show", 1, "PICTURES", "FRAMESLIDESHOW", VK_F6, 1, {}},
      {"trick keys during music", 3, "MUSIC", "", VK_F9, 0, {}},
      {"volume on a picture", 1, "PICTURES", "FRAMEPICTURE", VK_A, 0, {"6"}},
      {"arrow on a menu", 4, "RADIO", "", VK_LEFT, 1, {}},
      {"next without a playlist", 1, "MUSIC", "", VK_F15, 1, {}},
      {"plain key on a menu", 1, "MUSIC", "", 'Q', 1, {}},
  };
  // Page and element names are checked in both cases, as the two slide show rows show.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    sm_.Initialize(&main_);
    sm_.SetVideoStartPause(1);
    Enter(k.state);
    main_.page_name = k.page;
    main_.active_id = k.active;
    EXPECT_EQ(sm_.FilterKey(k.key), k.result);
    EXPECT_EQ(main_.TakeCommands(), k.commands);
  }
}

TEST_F(StateMachineTest, PauseKeyTogglesTheTrickModeAndResumesTheLastPlay) {
  Enter(QUORVALE_STATE_PLAY);
  // F8 sends 4, and the REWD acknowledge records rewind as the play to resume.
  EXPECT_EQ(sm_.FilterKey(VK_F8), 0);
  Ack(dm::RDC_REWD);
  main_.TakeCommands();
  main_.TakePages();
  EXPECT_EQ(sm_.FilterKey(VK_F6), 0);
  EXPECT_EQ(sm_.TrickMode(), kTrickPaused);
  Ack(dm::RDC_PAUSE);
  // A second pause resumes the last trick play, so the commands are "2" and then "4" again.
  EXPECT_EQ(sm_.FilterKey(VK_F6), 0);
  EXPECT_EQ(sm_.TrickMode(), kTrickRewind);
  EXPECT_EQ(main_.TakeCommands(), (Lines{"2", "4"}));

  main_.page_name = "PICTURES";
  main_.active_id = "FRAMESLIDESHOW";
  // On the slide show the machine leaves the key to the page and sends nothing, yet it still
  // toggles its trick mode back to paused.
  EXPECT_EQ(sm_.FilterKey(VK_F6), 1);
  EXPECT_EQ(sm_.TrickMode(), kTrickPaused);
  EXPECT_EQ(main_.TakeCommands(), Lines{});
}

TEST_F(StateMachineTest, NextAndPreviousFollowTheFilePlaying) {
  Enter(QUORVALE_STATE_MEDIA);
  const std::string a = File("a.mp3"), b = File("b.mp3"), c = File("c.mp3");
  for (const auto& p : {a, b, c}) sm_.PlayList_Add(p);
  main_.TakeCommands();
  // Next and previous start from the entry that matches the current path, not from the item last
  // sent.
  sm_.SetCurrentMediaPath(c);
  EXPECT_EQ(sm_.FilterKey(VK_F15), 0);
  EXPECT_EQ(sm_.FilterKey(VK_F13), 0);
  // The machine does not move the current path when it plays, so a second previous again yields b.
  EXPECT_EQ(sm_.FilterKey(VK_F13), 0);  // the path still names c
  sm_.SetCurrentMediaPath("/elsewhere.mp3");
  // With a path that matches no entry, previous plays a, as the expected lines show.
  EXPECT_EQ(sm_.FilterKey(VK_F13), 0);
  EXPECT_EQ(main_.TakeCommands(), (Lines{"1 " + a, "1 " + b, "1 " + b, "1 " + a}));
}

TEST_F(StateMachineTest, PlaylistFilesOfEveryKind) {
  const std::string song = File("Music/Song One.mp3");
  const std::string clip = File("lists/clip.mpeg");
  const std::string two = File("lists/sub/two.mp3");
  struct Case {
    const char* name;
    const char* text;
    Lines want;
  };
  const Case cases[] = {
      {"list.m3u", "#EXTM3U\r\n#EXTINF:1,x\r\nsub/two.mp3\r\nsub\\TWO.MP3\r\nmissing.mp3\r\nsub\r\nclip.mpeg",
       {two, two, clip}},
      {"list.b4s",
       "<entry Playstring=\"file:sub\\two.mp3\">\n<entry Playstring=\"file:\n<ENTRY PLAYSTRING=\"file:clip.mpeg\"/>",
       {two, clip}},
      {"list.pls", "[playlist]\nFile1=clip.mpeg\nFile2=sub/two.mp3x\nTitle1=a.mp3\n", {clip, two}},
      {"LIST.ASX", "<asx><entry><ref href=\"" "@SONG@" "\"/></entry></asx>\n", {song}},
      {"list.txt", "clip.mpeg\n", {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::string text = k.text;
    // The ASX row needs the song's absolute path, known only at run time.
    if (auto at = text.find("@SONG@"); at != std::string::npos) text.replace(at, 6, song);
    const std::string list = File("lists/" + std::string(k.name), text);
    std::vector<std::string> got;
    CStateMachine::ParsePlayListFile(list, got);
    EXPECT_EQ(got, k.want);
  }
  // An entry longer than a path buffer is dropped whole, not cut to another name.
  std::vector<std::string> got;
  // The 300-character entry is dropped while the next entry is still read.
  CStateMachine::ParsePlayListFile(File("lists/long.m3u", std::string(300, 'a') + ".mp3\nclip.mpeg\n"), got);
  EXPECT_EQ(got, Lines{clip});
}

TEST_F(StateMachineTest, PlaylistsFromFilesAndItemListsStartTheirFirstItem) {
  const std::string a = File("lists/a.mp3"), b = File("lists/b.mp3"), c = File("lists/c.mp3");
  Enter(QUORVALE_STATE_MEDIA);
  // A list file starts its first item at once, and stop acknowledges then go round it like an
  // added playlist.
  ASSERT_EQ(sm_.StartPlayListFile(File("lists/round.m3u", "a.mp3\r\nb.mp3\r\nc.mp3")), 1);
  EXPECT_EQ(main_.TakeCommands(), Lines{"1 " + a});
  for (const auto& next : {b, c, a}) {
    Ack(dm::RDC_STOP);
    EXPECT_EQ(main_.TakeCommands(), (Lines{"100", "1 " + next}));
  }

  // The page's item list: items that are no regular file are left out.
  const std::string work = (dir_.path() / "Users/box").string();
  common::CXML list;
  list.AddFile(common::kKindFolder, (dir_.path() / "lists").string(), 0, "lists", nullptr, nullptr);
  list.AddFile(common::kKindMusic, c, 0, "c", nullptr, nullptr);
  list.AddFile(common::kKindMusic, (dir_.path() / "gone.mp3").string(), 0, "gone", nullptr, nullptr);
  list.AddFile(common::kKindMusic, b, 0, "b", nullptr, nullptr);
  fs::create_directories(work + "/Temp");
  ASSERT_EQ(list.Save(work + "/Temp/tmpitem_list.xml"), 1);
  // With an empty folder the list is read from Temp/tmpitem_list.xml under the work folder; the
  // folder and the missing gone.mp3 are left out, leaving c then b.
  EXPECT_EQ(sm_.PlayList_Create("", work), 1);
  EXPECT_EQ(sm_.Playlist(), (Lines{c, b}));
  EXPECT_EQ(main_.TakeCommands(), Lines{"1 " + c});
  // Given a folder, the call succeeds but leaves the playlist empty; a work folder without the
  // list returns 0.
  EXPECT_EQ(sm_.PlayList_Create("/some/folder", work), 1);
  EXPECT_TRUE(sm_.Playlist().empty());
  EXPECT_EQ(sm_.PlayList_Create("", work + "/elsewhere"), 0);

  // The music library's list waits while a playlist plays.
  ASSERT_EQ(list.Save(work + "/Temp/songs.xml"), 1);
  EXPECT_EQ(sm_.PlayList_CreateFromList(work + "/Temp", "songs.xml"), 1);
  // While a playlist plays, a second list is accepted (returns 1) yet leaves the playlist and the
  // commands unchanged.
  EXPECT_EQ(sm_.PlayList_CreateFromList(work + "/Temp", "other.xml"), 1);
  EXPECT_EQ(sm_.Playlist(), (Lines{c, b}));
  EXPECT_EQ(main_.TakeCommands(), Lines{"1 " + c});
}

TEST_F(StateMachineTest, FifosAndFoldersStallNoPlaylist) {
  const std::string fifo = (dir_.path() / "pipe.m3u").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(dir_.path() / "folder.mp3");
  ASSERT_EQ(::mkfifo((dir_.path() / "song.mp3").c_str(), 0600), 0);
  // Opening a FIFO for reading would block, so the calls run on another thread and a 10-second
  // wait catches a hang; every call must reject its entry.
  auto done = std::async(std::launch::async, [&] {
    int started = sm_.StartPlayListFile(fifo);
    int folder = sm_.PlayList_Add((dir_.path() / "folder.mp3").string());
    int pipe = sm_.PlayList_Add((dir_.path() / "song.mp3").string());
    std::vector<std::string> entries;
    CStateMachine::ParsePlayListFile(File("x.m3u", "song.mp3\nfolder.mp3\n"), entries);
    return started + folder + pipe + static_cast<int>(entries.size());
  });
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(done.get(), 0);
  EXPECT_TRUE(sm_.Playlist().empty());
}

TEST_F(StateMachineTest, StopAcknowledgesAndAddsOnTwoThreadsKeepThePositionInRange) {
  Enter(QUORVALE_STATE_MEDIA);
  const std::string a = File("a.mp3");
  std::thread adder([&] {
    for (int i = 0; i < 300; ++i) sm_.PlayList_Add(a);
  });
  // PlayList_Add runs on another thread while stop acknowledges advance the position, which must
  // never pass the playlist's size.
  for (int i = 0; i < 300; ++i) {
    Ack(dm::RDC_STOP);
    const int position = sm_.PlaylistPosition();
    const int size = static_cast<int>(sm_.Playlist().size());
    EXPECT_LE(position, size);
  }
  adder.join();
  // Only the stop, add and play commands may appear, whatever the interleaving.
  for (const std::string& line : main_.TakeCommands()) {
    EXPECT_TRUE(line == "100" || line == "101" || line == "1 " + a) << line;
  }
}

TEST_F(StateMachineTest, APageCallMayRunAKeyOnTheHostThreadBeforeItReturns) {
  std::atomic<int> key_result{-1};
  // FilterKey runs on a second thread and is joined while the acknowledge's page call has not
  // returned yet; the 10-second wait fails the test if that blocks.
  main_.on_page_call = [&] {
    // The host thread handles a key while the I/O thread waits for it.
    std::thread host([&] { key_result = sm_.FilterKey(VK_F10); });
    host.join();
  };
  auto done = std::async(std::launch::async, [&] {
    Command(dm::RDC_PLAY, "/m/film.mpg");
    Ack(dm::RDC_PLAY, 17);
  });
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  // After the error acknowledge the F10 key is still taken (0) while the page call is in progress.
  EXPECT_EQ(key_result, 0);
}

TEST_F(StateMachineTest, AReleasedMachineIgnoresEveryCallAndItsPauseEnds) {
  // The long wait keeps the acknowledge blocked on another thread until Uninitialize, which must
  // end the wait.
  sm_.SetVideoStartPause(60000);
  auto done = std::async(std::launch::async, [&] {
    Command(dm::RDC_PLAY, "/m/film.mpg");
    Ack(dm::RDC_PLAY);
  });
  std::this_thread::sleep_for(50ms);
  sm_.Uninitialize();
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  main_.TakeCommands();
  // Once released, keys go to the page (1), additions return 0, and acknowledges record nothing.
  EXPECT_EQ(sm_.FilterKey(VK_F10), 1);
  EXPECT_EQ(sm_.PlayList_Add(File("a.mp3")), 0);
  Ack(dm::RDC_STOP);
  EXPECT_EQ(main_.TakeCommands(), Lines{});
  EXPECT_EQ(main_.TakePages(), Lines{});
}

// Without a main object the engine-wide values are the machine's own.
TEST(StateMachineAlone, KeepsItsOwnFlags) {
  // Never initialised, so the flags are kept in the machine itself.
  CStateMachine alone;
  EXPECT_EQ(alone.DvrFlag(), 0);
  alone.SetDvrFlag(1);
  EXPECT_EQ(alone.DvrFlag(), 1);
  alone.SetEnterFlag(1);
  EXPECT_EQ(alone.EnterFlag(), 1);
}

TEST(StatusText, EveryCode) {
  // Codes without a message of their own, such as 19, 49, 75 and 255, fall back to "Undefined".
  EXPECT_STREQ(StatusText(1), "Bad connection");
  EXPECT_STREQ(StatusText(18), "Unsupported or corrupt file");
  EXPECT_STREQ(StatusText(19), "Undefined");
  EXPECT_STREQ(StatusText(20), "Failed to contact streaming server");
  EXPECT_STREQ(StatusText(49), "Undefined");
  EXPECT_STREQ(StatusText(50), "Internal Error in Transcoder");
  EXPECT_STREQ(StatusText(62), "Failed to Add Video Push Filter");
  EXPECT_STREQ(StatusText(74), "Unsupported Video resolution");
  EXPECT_STREQ(StatusText(75), "Undefined");
  EXPECT_STREQ(StatusText(255), "Undefined");
}

}  // namespace
}  // namespace qbx::uiengine
