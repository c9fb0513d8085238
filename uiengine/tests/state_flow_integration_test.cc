// The state machine through the whole road: the page plays a clip with ENTER, the box
// acknowledges it as told (a clean start, an error, an end with resume) and reports its
// end, and the engine's answers show in what reaches the box, the debug log and the page
// functions it calls.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "common/xml/xml.h"
#include "testkit/media_tools.h"
#include "testkit/server_ports.h"
#include "uiengine/tests/box_road.h"

namespace qbx::uiengine {
namespace {

using namespace std::chrono_literals;
using road::Contains;

// ENTER plays the clip; the page functions the engine calls leave their arguments in the
// host's log through an export that ignores them.
// ENTER on a ".m3u" starts it as a playlist, on "PLAYLIST_XMLFILE:NAME" plays that album.
std::string PlayPage(const std::string& clip) {
  return R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Play</title><script src="qbx.js"></script></head><body>
<div class="items"><div class="item" tabindex="0" id="CLIP" data-path=")" +
         clip + R"(">Clip</div></div>
<script>
function seen(name, args) { qbx.call("DLLXMLHandle", ["SEEN " + name + "|" + Array.prototype.join.call(args, "|")]); }
function DisplayPopupMessage() { seen("DisplayPopupMessage", arguments); }
function DisplayResumeQuestion() { seen("DisplayResumeQuestion", arguments); }
function OnNotify() { seen("OnNotify", arguments); }
qbx.activate = function (e) {
  var path = e.getAttribute("data-path");
  if (/\.m3u$/.test(path)) qbx.call("DLLStartPlayListFile", [path]);
  else if (/^PLAYLIST_XMLFILE:/.test(path)) qbx.call("DLLXMLHandle", [path]);
  else qbx.call("DLLSendCommand", [1, path]);
};
qbx.back = function () {};
document.getElementById("CLIP").focus();
</script></body></html>
)";
}

class StateFlowTest : public road::BoxRoadTest {
 protected:
  StateFlowTest() : BoxRoadTest("flow", 81) {}
  void SetUp() override {
    BoxRoadTest::SetUp();
    if (IsSkipped()) return;
    clip_ = (folder_.work() / "clip.mpg").string();
    ASSERT_TRUE(testkit::make_mpeg2_clip(clip_, 2));
    std::ofstream(folder_.path("menu.htm")) << PlayPage(clip_);
    StartServer();
    if (HasFatalFailure()) return;
    ports_ = testkit::ServerPorts::pick();
    testkit::write_file(folder_.path("settings.dat"), ports_.settings());
    testkit::StartOptions o;
    o.netns = ns_.name();
    zelsms_ = std::make_unique<testkit::RunningProgram>(folder_, "zelsms", o);
    ASSERT_TRUE(testkit::wait_for_port(zelsms_->pid(), true, ports_.stream, 10s)) << zelsms_->err();
  }
  // What the box connects to: the broker, which hands each box to a new host.
  virtual void StartServer() { StartBroker(); }
  // A box that presses ENTER once the page is up and acknowledges as the extra options say.
  void UsePage(const std::string& item) { std::ofstream(folder_.path("menu.htm")) << PlayPage(item); }
  std::unique_ptr<testkit::RunningProgram> PlayingBox(std::vector<std::string> extra) {
    std::vector<std::string> args{"--keys", "13", "--key-delay", "12000", "--seconds", "40", "--stream-port",
                                  std::to_string(ports_.stream)};
    args.insert(args.end(), extra.begin(), extra.end());
    return Box(args);
  }
  bool LogShows(const std::string& text, std::chrono::seconds limit = 60s) {
    return testkit::wait_until([&] { return Contains(Log(), text); }, limit);
  }

  std::string clip_;
  testkit::ServerPorts ports_;
  std::unique_ptr<testkit::RunningProgram> zelsms_;
};

// A host started without a hand-over listens for the box itself, and the same engine
// serves every box that connects.
class ListenerFlowTest : public StateFlowTest {
 protected:
  void StartServer() override {
    JoinNetworks();
    testkit::StartOptions o;
    o.netns = ns_.name();
    o.args = {"Dir=" + folder_.path("Users/00-0A-0B-FF-10-01").string(), "/invisible"};
    host_ = std::make_unique<testkit::RunningProgram>(folder_, "QbxMedia", o);
    ASSERT_TRUE(testkit::wait_for_port(host_->pid(), true, 5906, 30s)) << host_->err();
  }
  std::unique_ptr<testkit::RunningProgram> host_;
};

TEST_F(StateFlowTest, AnAcknowledgedVideoPlayStartsTheVideoWithTheMenuOff) {
  auto box = PlayingBox({});
  ASSERT_TRUE(LogShows("---HERE WE GO")) << box->out() << Log();
  EXPECT_TRUE(Contains(box->out(), "ACK 1 0 0")) << box->out();
  // After the acknowledge the menu goes off (MENU_OFF, then 0).
  EXPECT_TRUE(testkit::wait_until([&] { return Contains(box->out().substr(box->out().find("ACK 1 0 0")), "MENU 1 0"); }, 10s))
      << box->out();
  EXPECT_TRUE(LogShows("SEEN OnNotify|1|clip.mpg", 10s)) << Log();
  EXPECT_FALSE(Contains(Log(), "SEEN DisplayPopupMessage")) << Log();
}

TEST_F(StateFlowTest, AnErrorAcknowledgeInTheMenuShowsItsMessage) {
  auto box = PlayingBox({"--ack-error", "17"});
  EXPECT_TRUE(LogShows("SEEN DisplayPopupMessage|PAL Video not supported on NTSC display|1")) << box->out() << Log();
  EXPECT_TRUE(Contains(box->out(), "ACK 1 17 0")) << box->out();
  // The clip was refused: no video starts.
  EXPECT_FALSE(Contains(Log(), "---HERE WE GO")) << Log();
}

// The installed list page of a folder, opened at once from the menu page.
std::string FolderPage(const std::string& folder) {
  return "<!DOCTYPE html><html><head><script src=\"qbx.js\"></script></head><body><script>"
         "location.replace(\"list.htm?kind=2&folder=\" + encodeURIComponent(\"" + folder + "\"));"
         "</script></body></html>\n";
}

// A file the streaming server refuses (an AVI whose video is H.264): the box acknowledges
// the play with the server's status, and the page shows that status's text over the list
// until a key; the box's screen shows it. The list is read anew at every visit, in the
// engine's order: ENTER plays the item shown first.
TEST_F(StateFlowTest, ARefusedPlayShowsTheServersStatusOnTheScreen) {
  if (!std::filesystem::exists(folder_.path("libQbxTranscoder.so"))) GTEST_SKIP() << "needs the transcoder";
  const auto films = folder_.work() / "Films of the summer by the sea, far too long a name for one line";
  std::filesystem::create_directories(films);
  auto make_h264_avi = [](const std::filesystem::path& path) {
    return testkit::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=1", "-f", "lavfi", "-i",
                                "sine=duration=1", "-c:v", "libx264", "-vtag", "H264", "-c:a", "libmp3lame",
                                path.string()});
  };
  ASSERT_TRUE(make_h264_avi(films / "clip.avi"));
  UsePage(FolderPage(films.string()));
  const std::string plain = (folder_.tmp() / "plain.png").string(), refused = (folder_.tmp() / "refused.png").string();
  {
    auto box = Box({"--keys", "40", "--key-delay", "12000", "--seconds", "18", "--shot", plain});
    ASSERT_EQ(box->wait_exit(90s), 0) << box->out() << box->err();
  }
  // A file that sorts first arrives between the two visits.
  ASSERT_TRUE(make_h264_avi(films / "another.avi"));
  auto box = PlayingBox({"--shot", refused, "--seconds", "30"});
  ASSERT_EQ(box->wait_exit(120s), 0) << box->out() << box->err();
  EXPECT_TRUE(Contains(box->out(), "FILE 1 1 " + (films / "another.avi").string() + "\n")) << box->out();
  EXPECT_TRUE(Contains(box->out(), "STREAM 0 66")) << box->out();
  EXPECT_TRUE(Contains(box->out(), "ACK 1 66 0")) << box->out();
  EXPECT_TRUE(LogShows("\"DisplayPopupMessage\",\"Failed to connect a AVI video decoder\"", 5s)) << Log();
  EXPECT_FALSE(Contains(Log(), "---HERE WE GO")) << Log();

  auto without = road::ReadShot(plain, 720, 576), with = road::ReadShot(refused, 720, 576);
  ASSERT_EQ(without.size(), 720u * 576 * 3);
  ASSERT_EQ(with.size(), 720u * 576 * 3);
  EXPECT_EQ(road::PopupBorderPixels(without), 0);
  EXPECT_GT(road::PopupBorderPixels(with), 100);
}

TEST_F(StateFlowTest, AnEndWithResumeAsksWhetherToResumeTheFile) {
  auto box = PlayingBox({"--eop", "1"});
  EXPECT_TRUE(LogShows("SEEN DisplayResumeQuestion|" + clip_ + "\"")) << box->out() << Log();
  EXPECT_TRUE(Contains(box->out(), "ACK 1 0 1")) << box->out();
}

TEST_F(StateFlowTest, APlaylistGoesOnWithEveryStopAndStartsAgainAfterItsLast) {
  std::vector<std::string> items;
  for (const char* name : {"one.mpg", "two.mpg", "three.mpg"}) {
    items.push_back((folder_.work() / name).string());
    std::filesystem::copy_file(clip_, items.back());
  }
  const std::string list = (folder_.work() / "three.m3u").string();
  std::ofstream(list) << "#EXTM3U\n" << items[0] << "\n" << items[1] << "\n" << items[2] << "\n";
  UsePage(list);
  auto box = PlayingBox({});
  auto played = [&] {
    std::vector<std::string> files;
    const std::string out = box->out();
    const std::regex file("FILE 1 \\d+ (.*)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), file); it != std::sregex_iterator(); ++it) {
      files.push_back((*it)[1]);
    }
    return files;
  };
  ASSERT_TRUE(testkit::wait_until([&] { return played().size() >= 4; }, 60s)) << box->out() << Log();
  const std::vector<std::string> files = played();
  const std::vector<std::string> first_four(files.begin(), files.begin() + 4);
  EXPECT_EQ(first_four, (std::vector<std::string>{items[0], items[1], items[2], items[0]})) << box->out();
  EXPECT_TRUE(LogShows("SEEN OnNotify|2\"", 5s)) << Log();
}

TEST_F(StateFlowTest, AnAlbumFromTheMusicDatabasePlaysItsFirstSong) {
  std::vector<std::string> songs;
  for (const char* name : {"first.mp3", "second.mp3"}) {
    songs.push_back((folder_.work() / name).string());
    ASSERT_TRUE(testkit::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", songs.back()}));
  }
  const auto music_db = folder_.path("Users/Default/Temp/MusiDB");
  std::filesystem::create_directories(music_db);
  common::CXML album;
  std::int64_t zero = 0;
  for (const std::string& song : songs) album.AddFile(common::kKindMusic, song, 0, "t", &zero, &zero);
  ASSERT_EQ(album.Save((music_db / "ALBUM_S00001.XML").string()), 1);
  UsePage("PLAYLIST_XMLFILE:ALBUM_S00001.XML");
  auto box = PlayingBox({});
  ASSERT_TRUE(LogShows("SEEN OnNotify|1|first.mp3")) << box->out() << Log();
  const std::string out = box->out();
  const auto play = out.find("FILE 1 ");
  ASSERT_NE(play, std::string::npos) << out;
  EXPECT_EQ(out.substr(out.find(' ', play + 7) + 1, songs[0].size() + 1), songs[0] + "\n") << out;
  EXPECT_FALSE(Contains(out, songs[1])) << out;
  // The box reads the song's audio from the streaming server (from its first frame on:
  // the leading tag is not sent).
  ASSERT_TRUE(testkit::wait_until([&] { return Contains(box->out(), "STREAM "); }, 10s)) << box->out();
  const std::string after = box->out().substr(box->out().find("STREAM ") + 7);
  const auto bytes = std::stoull(after);
  const auto size = std::filesystem::file_size(songs[0]);
  EXPECT_GT(bytes, size / 2) << box->out();
  EXPECT_LE(bytes, size) << box->out();
  EXPECT_EQ(after.substr(after.find(' ') + 1, 2), "0 ") << box->out();
}

// A box that leaves in the middle of a video and comes back meets the menu: its ENTER
// plays again instead of being taken for a key of the old video.
TEST_F(ListenerFlowTest, ABoxThatComesBackMidVideoMeetsTheMenu) {
  {
    auto box = PlayingBox({});
    ASSERT_TRUE(LogShows("---HERE WE GO")) << box->out() << Log();
    box->kill(SIGTERM);
    box->wait_exit(10s);
  }
  const auto plays = [&] {
    const std::string log = Log();
    std::size_t n = 0;
    for (auto at = log.find("---HERE WE GO"); at != std::string::npos; at = log.find("---HERE WE GO", at + 1)) ++n;
    return n;
  };
  ASSERT_EQ(plays(), 1u);
  // The key lock the video took is still held: the first key starts its 45 seconds, the
  // second comes after them.
  auto again = Box({"--keys", "13,13", "--key-delay", "12000", "--key-every", "48000", "--seconds", "100",
                    "--stream-port", std::to_string(ports_.stream)});
  EXPECT_TRUE(testkit::wait_until([&] { return plays() == 2; }, 100s)) << again->out() << Log();
  EXPECT_TRUE(Contains(again->out(), "FILE 1 ")) << again->out();
}

}  // namespace
}  // namespace qbx::uiengine
