// The whole road as a person walks it, from the installed program folder: QbxStart and the
// real UI host with the menu pages, zelsms restarted whenever it ends itself (as its
// service is), the box on a network of its own. The remote goes to Videos and plays a DivX
// AVI with fast forward and rewind to its end; the menu comes back and the WMV below it
// plays; then an MP3 from Music and a station from Radio, served by a local HTTP server.
// BACK from a folder below a favourite goes back the way it came. Every kind's lists are
// titled by one rule, and a picture shows in the middle of the screen.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/share/mount_table.h"
#include "testkit/media_tools.h"
#include "testkit/radio_server.h"
#include "testkit/server_ports.h"
#include "uiengine/tests/box_road.h"

namespace qbx::uiengine {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using road::Contains;

// zelsms as its service unit runs it: started again 1 s after it ends.
class SupervisedZelsms {
 public:
  SupervisedZelsms(const testkit::ProgramFolder& folder, testkit::StartOptions options)
      : thread_([this, &folder, options] { Supervise(folder, options); }) {}
  ~SupervisedZelsms() {
    stop_ = true;
    thread_.join();
  }
  int starts() const { return starts_; }
  std::string output() const {
    std::lock_guard lock(lock_);
    return output_;
  }

 private:
  void Supervise(const testkit::ProgramFolder& folder, const testkit::StartOptions& options) {
    while (!stop_) {
      testkit::RunningProgram zelsms(folder, "zelsms", options);
      ++starts_;
      std::optional<int> code;
      while (!stop_ && !(code = zelsms.wait_exit(100ms))) {
      }
      if (!code) {
        zelsms.kill(SIGTERM);
        zelsms.wait_exit(10s);
      }
      {
        std::lock_guard lock(lock_);
        output_ += zelsms.err();
        if (code) output_ += "zelsms ended (exit code " + std::to_string(*code) + "); starting it again in 1 s\n";
      }
      for (int i = 0; i < 10 && !stop_; ++i) std::this_thread::sleep_for(100ms);
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<int> starts_{0};
  mutable std::mutex lock_;
  std::string output_;
  std::thread thread_;
};

// The radio server inside the broker's network, where zelsms reaches it on 127.0.0.1: the
// child takes the network of the thread that starts it.
std::unique_ptr<testkit::RadioServer> RadioServerIn(const testkit::NetNs& ns, const std::string& media,
                                                    const std::string& root) {
  std::unique_ptr<testkit::RadioServer> server;
  std::thread([&] {
    int fd = ::open(("/run/netns/" + ns.name()).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::unshare(CLONE_FS) != 0 || ::setns(fd, CLONE_NEWNET) != 0) return;
    ::close(fd);
    server = std::make_unique<testkit::RadioServer>(media, root);
  }).join();
  return server;
}

std::map<std::string, std::string> Probe(const std::string& file) { return testkit::probe(file); }

// The key prefix of the first stream of this type ("video", "audio"), or "".
std::string StreamOf(const std::map<std::string, std::string>& m, const std::string& type) {
  for (int i = 0; i < 8; ++i) {
    const std::string prefix = "streams.stream." + std::to_string(i) + ".";
    auto it = m.find(prefix + "codec_type");
    if (it != m.end() && it->second == type) return prefix;
  }
  return "";
}

double Number(const std::map<std::string, std::string>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? -1 : std::atof(it->second.c_str());
}

// "FAST forward|backward status=S n=N position=P end=E" lines of the box, in order.
struct Fast {
  bool forward;
  long long n, position;
};
std::vector<Fast> FastReads(const std::string& out) {
  std::vector<Fast> v;
  const std::regex line(R"(FAST (forward|backward) status=0 n=(\d+) position=(\d+) end=\d)");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
    v.push_back({(*it)[1] == "forward", std::stoll((*it)[2]), std::stoll((*it)[3])});
  return v;
}

// The screen the box kept just before it sent this key after `from` ("" when none).
std::string ShotBeforeKey(const std::string& out, std::size_t from, int key) {
  const auto sent = out.find("SENT 4 " + std::to_string(key) + "\n", from);
  if (sent == std::string::npos) return "";
  const auto line = out.rfind("SCREEN ", sent);
  if (line == std::string::npos || line < from) return "";
  const auto end = out.find(" before key", line);
  return end == std::string::npos ? "" : out.substr(line + 7, end - line - 7);
}

// The screen the box kept before each key it sent, in order: {key, shot ("" when none)}.
std::vector<std::pair<int, std::string>> ShotsBeforeKeys(const std::string& out) {
  std::vector<std::pair<int, std::string>> v;
  std::string shot;
  const std::regex line(R"((?:SCREEN (.*) before key|SENT 4 (\d+))\n)");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it) {
    if ((*it)[1].matched) {
      shot = (*it)[1];
    } else {
      v.push_back({std::stoi((*it)[2]), shot});
      shot.clear();
    }
  }
  return v;
}

// The screens the box kept before each key, taken in the order the keys were sent.
class ScreensBeforeKeys {
 public:
  explicit ScreensBeforeKeys(const std::string& out) : shots_(ShotsBeforeKeys(out)), out_(out) {}
  std::size_t size() const { return shots_.size(); }
  // The next screen, kept before this key.
  std::vector<std::uint8_t> Next(int key) {
    if (next_ >= shots_.size()) {
      ADD_FAILURE() << "no screen before key " << next_ << "\n" << out_;
      return {};
    }
    EXPECT_EQ(shots_[next_].first, key) << next_ << "\n" << out_;
    auto rgb = road::ReadShot(shots_[next_].second, 720, 576);
    EXPECT_EQ(rgb.size(), 720u * 576 * 3) << "a screen before key " << next_;
    ++next_;
    return rgb;
  }
  // Screens that only lead to the next one.
  void Skip(int key, std::size_t times = 1) {
    for (std::size_t i = 0; i < times; ++i) Next(key);
  }

 private:
  std::vector<std::pair<int, std::string>> shots_;
  std::string out_;
  std::size_t next_ = 0;
};

// The strip at the top of a screen that holds a list's title (the rows start below it).
std::vector<std::uint8_t> TitleStrip(const std::vector<std::uint8_t>& rgb) {
  constexpr std::size_t kStrip = 720u * 96 * 3;
  return rgb.size() < kStrip ? rgb : std::vector<std::uint8_t>(rgb.begin(), rgb.begin() + kStrip);
}

// A screen's rows from the top as runs of "white", "black" or "mixed" rows: "black 18,
// white 540, black 18".
std::string RowRuns(const std::vector<std::uint8_t>& rgb) {
  std::string runs, last;
  int count = 0;
  for (std::size_t y = 0; y * 720 * 3 < rgb.size(); ++y) {
    bool white = true, black = true;
    for (std::size_t i = y * 720 * 3; i < (y + 1) * 720 * 3 && i < rgb.size(); ++i) {
      white = white && rgb[i] > 200;
      black = black && rgb[i] < 60;
    }
    const std::string kind = white ? "white" : black ? "black" : "mixed";
    if (kind != last && count > 0) {
      runs += (runs.empty() ? "" : ", ") + last + " " + std::to_string(count);
      count = 0;
    }
    last = kind;
    ++count;
  }
  if (count > 0) runs += (runs.empty() ? "" : ", ") + last + " " + std::to_string(count);
  return runs;
}

// The "STREAM bytes status crc" line that ends the play of a file, after its FILE line.
std::string StreamAfter(const std::string& out, const std::string& file) {
  const auto at = out.find("FILE 1 1 " + file);
  if (at == std::string::npos) return "";
  const auto stream = out.find("STREAM ", at);
  if (stream == std::string::npos) return "";
  return out.substr(stream, out.find('\n', stream) - stream);
}

class RoadTest : public road::BoxRoadTest {
 protected:
  RoadTest() : BoxRoadTest("road", 85) {}
  void SetUp() override {
    BoxRoadTest::SetUp();
    if (IsSkipped()) return;
    if (!fs::exists(folder_.path("libQbxTranscoder.so"))) GTEST_SKIP() << "no transcoder in the program folder";
    root_ = folder_.work().parent_path() / "root";
    videos_ = root_ / "home/Videos";  // "My Videos", the first folder of Videos
    music_ = root_ / "home/Music";    // "My Music"
    radio_ = root_ / "Users/Public/Shared Radio";  // "Shared Radio", the second of Radio
    for (const auto& d : {videos_, music_, radio_}) fs::create_directories(d);
    shots_ = folder_.work() / "shots";
    fs::create_directories(shots_);
  }

  // The broker, and zelsms kept running in the boxes' network with the test's own ports.
  std::unique_ptr<SupervisedZelsms> StartServers() {
    StartBroker();
    ports_ = testkit::ServerPorts::pick();
    testkit::write_file(folder_.path("settings.dat"), ports_.settings());
    testkit::StartOptions o;
    o.netns = ns_.name();
    return std::make_unique<SupervisedZelsms>(folder_, o);
  }
  // From the menu to My Videos' row in Videos: the start view is sorted by name, and the
  // drives ("/", "/home", ...) and "Desktop" come before "My Videos".
  static std::string KeysToMyVideos() {
    std::string keys = "enter,";
    for (std::size_t i = 0; i <= share::drive_roots().size(); ++i) keys += "down,";
    return keys;
  }
  // A box whose person presses these keys from the menu, 15 s after it connects (the UI
  // host starts its web engine first), 3 s apart, waiting while a file plays to its end.
  std::unique_ptr<testkit::RunningProgram> Session(const std::string& keys, const std::string& name,
                                                   std::vector<std::string> extra = {}) {
    const fs::path shots = shots_ / name;
    fs::create_directories(shots);
    std::vector<std::string> args{"--keys", keys, "--key-delay", "15000", "--key-every", "3000", "--seconds", "300",
                                  "--stream-port", std::to_string(ports_.stream), "--save",
                                  (folder_.work() / (name + ".mpg")).string(), "--shots", shots.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return Box(args);
  }
  // The person puts the remote down: the box leaves.
  static void Leave(std::unique_ptr<testkit::RunningProgram>& box) {
    box->kill(SIGTERM);
    box->wait_exit(30s);
  }

  fs::path root_, videos_, music_, radio_, shots_;
  testkit::ServerPorts ports_;
};

TEST_F(RoadTest, VideosPlayFromTheMenuWithTrickPlayThenMusicAndRadio) {
  const std::string avi = (videos_ / "a divx clip.avi").string();
  const std::string wmv = (videos_ / "b clip.wmv").string();
  const std::string mp3 = (music_ / "song.mp3").string();
  const std::string served = (folder_.work() / "served.mp3").string();
  ASSERT_TRUE(testkit::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=352x288:rate=25", "-f", "lavfi", "-i",
                                   "sine=frequency=440:sample_rate=44100", "-t", "100", "-c:v", "mpeg4", "-vtag",
                                   "DIVX", "-g", "25", "-q:v", "4", "-c:a", "libmp3lame", "-f", "avi", avi}));
  ASSERT_TRUE(testkit::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i",
                                   "sine=frequency=660:sample_rate=44100", "-t", "4", "-c:v", "wmv2", "-c:a", "wmav2",
                                   "-f", "asf", wmv}));
  ASSERT_TRUE(testkit::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=330:duration=3", "-c:a", "libmp3lame",
                                   "-b:a", "128k", mp3}));
  ASSERT_TRUE(testkit::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=880:duration=6", "-c:a", "libmp3lame",
                                   "-b:a", "96k", served}));
  auto radio = RadioServerIn(ns_, served, folder_.work().string());
  ASSERT_TRUE(radio && radio->started());
  const std::string station = (radio_ / "Local.qbx").string();
  testkit::write_file(station, radio->url("/stream") + "\r\n");

  auto zelsms = StartServers();

  // Videos, My Videos, the AVI of 100 s, longer than the server's buffer (fast forward
  // twice, play on, rewind to the start, play on to its end); then the menu is back and
  // the WMV below it plays, with no STOP of the person's own.
  auto box = Session(KeysToMyVideos() + "enter,enter,down,enter", "videos", {"--play-bytes", "500000", "--ff", "2", "--rw", "10"});
  const auto out = [&] { return box->out(); };
  const std::string played = (folder_.work() / "videos.mpg").string();

  // The AVI: at least 10 s of MPEG-2 program stream with video and audio, 4:3.
  ASSERT_TRUE(testkit::wait_until([&] { return !StreamAfter(out(), avi).empty(); }, 300s))
      << out() << box->err() << Log() << zelsms->output();
  EXPECT_TRUE(Contains(StreamAfter(out(), avi), " 0 ")) << out();
  auto info = Probe(played);
  EXPECT_EQ(info["format.format_name"].substr(0, 4), "mpeg") << out();
  const std::string video = StreamOf(info, "video"), audio = StreamOf(info, "audio");
  ASSERT_FALSE(video.empty()) << played;
  EXPECT_EQ(info[video + "codec_name"], "mpeg2video");
  EXPECT_FALSE(audio.empty());
  EXPECT_EQ(info[audio + "codec_name"], "mp2");
  EXPECT_GE(Number(info, "format.duration"), 10.0);
  EXPECT_EQ(info[video + "display_aspect_ratio"], "4:3");

  // Fast forward: pictures at rising positions; rewind: falling, back to the start.
  const auto fast = FastReads(out());
  ASSERT_EQ(fast.size(), 12u) << out();
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(fast[i].forward);
    EXPECT_GT(fast[i].n, 0) << i;
    if (i > 0) {
      EXPECT_GT(fast[i].position, fast[i - 1].position) << out();
    }
  }
  long long last = fast[1].position;
  bool at_start = false;
  for (std::size_t i = 2; i < fast.size(); ++i) {
    EXPECT_FALSE(fast[i].forward);
    if (fast[i].n == 0 || fast[i].position == 0) {
      at_start = true;
      continue;
    }
    EXPECT_LT(fast[i].position, last) << out();
    last = fast[i].position;
  }
  EXPECT_TRUE(at_start) << "rewind reaches the start\n" << out();
  // Each picture of trick play decodes.
  for (std::size_t i = 1; i <= fast.size(); ++i) {
    if (fast[i - 1].n == 0) continue;
    const std::string picture = played + ".fast" + std::to_string(i);
    EXPECT_TRUE(testkit::run_ffmpeg({"-i", picture, "-frames:v", "1",
                                     (folder_.work() / ("fast" + std::to_string(i) + ".png")).string()}))
        << picture;
  }

  // The box reports the AVI's end; the engine puts the menu back and stops the box.
  std::size_t end_report = std::string::npos;
  ASSERT_TRUE(testkit::wait_until(
      [&] {
        const std::string now = out();
        end_report = now.find("ACK 3 0 0", now.find(StreamAfter(now, avi)));
        return end_report != std::string::npos;
      },
      30s))
      << out();
  EXPECT_TRUE(testkit::wait_until([&] { return Contains(out().substr(end_report), "MENU 0 0"); }, 30s)) << out() << Log();
  EXPECT_TRUE(testkit::wait_until([&] { return Contains(out().substr(end_report), "COMMAND 3 0"); }, 30s)) << out() << Log();

  // The WMV plays through a zelsms started again after the AVI's end.
  ASSERT_TRUE(testkit::wait_until([&] { return !StreamAfter(out(), wmv).empty(); }, 120s)) << out() << zelsms->output() << Log();
  // DOWN after the AVI's end reached the page, over the list with no pop-up left on it.
  EXPECT_TRUE(Contains(Log(), "KEY PRESSED =19 S=1")) << Log();
  EXPECT_TRUE(Contains(Log(), "DLLSendJavascriptEvent [40] -> 1")) << Log();
  const std::string menu_back = ShotBeforeKey(out(), end_report, 19);
  ASSERT_FALSE(menu_back.empty()) << out();
  const auto picture = road::ReadShot(menu_back, 720, 576);
  ASSERT_EQ(picture.size(), 720u * 576 * 3) << menu_back;
  EXPECT_EQ(road::PopupBorderPixels(picture), 0) << menu_back;
  EXPECT_TRUE(Contains(StreamAfter(out(), wmv), " 0 ")) << out();
  EXPECT_GE(zelsms->starts(), 2) << zelsms->output();
  auto wmv_info = Probe(played);
  EXPECT_NEAR(Number(wmv_info, "format.duration"), 4.0, 1.5);
  Leave(box);

  // The MP3 as it is, and the station as the radio server sends it, played by the box
  // from its network through the same zelsms.
  auto play = [&](const std::string& path, const std::string& save) {
    testkit::StartOptions p;
    p.netns = box_ns_.name();
    p.args = {"--server", ServerAddress(), "--port", std::to_string(ports_.stream), "play", path, "--save", save};
    // zelsms may be between its end after the last play and its new start.
    for (int attempt = 0;; ++attempt) {
      testkit::RunningProgram player(folder_, "box", p);
      auto code = player.wait_exit(120s);
      if (!Contains(player.out(), "OPEN ") && attempt < 20) {
        std::this_thread::sleep_for(500ms);
        continue;
      }
      EXPECT_EQ(code, std::optional<int>(0)) << player.out() << player.err();
      return player.out();
    }
  };
  const std::string song = (folder_.work() / "song.mpa").string(), tuned = (folder_.work() / "radio.mpa").string();
  EXPECT_TRUE(Contains(play(mp3, song), "crc: " + road::Crc(mp3).substr(road::Crc(mp3).rfind(' ') + 1)));
  EXPECT_EQ(testkit::read_file(song), testkit::read_file(mp3));
  const std::string radio_out = play(station, tuned);
  EXPECT_TRUE(Contains(radio_out, "OPEN status=0 kind=2")) << radio_out;
  EXPECT_GT(fs::file_size(tuned), 10000u) << radio_out;
  EXPECT_EQ(Probe(tuned)["streams.stream.0.codec_name"], "mp3");

  // What the box showed, for a person to look at (QBX_KEEP_SCREENS=FOLDER).
  if (const char* keep = std::getenv("QBX_KEEP_SCREENS")) {
    fs::copy(shots_, keep, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    for (const auto& e : fs::directory_iterator(folder_.work()))
      if (e.path().extension() == ".png" || e.path().string().find(".fast") != std::string::npos)
        fs::copy(e.path(), fs::path(keep) / e.path().filename(), fs::copy_options::overwrite_existing);
  }

  // zelsms told where it serves and logs.
  EXPECT_TRUE(Contains(zelsms->output(), "zelsms: serving boxes on ")) << zelsms->output();
  EXPECT_TRUE(Contains(zelsms->output(), "zelsms: log " + folder_.dir() + "zelsmslog")) << zelsms->output();
}

// A short MPEG clip plays as long as it lasts: its acknowledge comes as it starts, its end
// after it was read, and then its list is back with nothing over it, so the next keys move
// in it: DOWN, and ENTER plays the clip below.
TEST_F(RoadTest, AfterAShortClipTheNextKeysMoveInItsList) {
  const std::string first = (videos_ / "a clip.mpg").string(), second = (videos_ / "b clip.mpg").string();
  ASSERT_TRUE(testkit::make_mpeg2_clip(first, 2));
  ASSERT_TRUE(testkit::make_mpeg2_clip(second, 2));
  auto zelsms = StartServers();

  // Videos; down to My Videos, in; play its first clip;
  // once the list is back, DOWN and play the second.
  auto box = Session(KeysToMyVideos() + "enter,enter,down,enter", "clip");
  const auto out = [&] { return box->out(); };
  ASSERT_TRUE(testkit::wait_until([&] { return !StreamAfter(out(), second).empty(); }, 180s))
      << out() << box->err() << Log() << zelsms->output();
  Leave(box);
  const std::string played = out();
  const auto play = played.find("FILE 1 1 " + first + "\n");
  ASSERT_NE(play, std::string::npos) << played;
  EXPECT_EQ(played.find("FILE 1 1 " + first + "\n", play + 1), std::string::npos) << "played once\n" << played;
  const auto started = played.find("ACK 1 0 0", play), read = played.find("STREAM ", play);
  const auto ended = played.find("ACK 3 0 0", play);
  EXPECT_LT(started, read) << played;
  ASSERT_NE(ended, std::string::npos) << played;
  EXPECT_LT(read, ended) << played;
  EXPECT_TRUE(Contains(StreamAfter(played, first), " 0 ")) << played;
  // The list the DOWN came to, with no pop-up over it.
  const std::string list = ShotBeforeKey(played, ended, 19);
  ASSERT_FALSE(list.empty()) << played;
  const auto picture = road::ReadShot(list, 720, 576);
  ASSERT_EQ(picture.size(), 720u * 576 * 3) << list;
  EXPECT_EQ(road::PopupBorderPixels(picture), 0) << list;
  if (const char* keep = std::getenv("QBX_KEEP_SCREENS")) {
    fs::copy(shots_, keep, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
}

// BACK from a folder below a favourite climbs to that favourite, then to the favourites and
// the main menu, never above the favourite; each list comes back with the row BACK came
// from chosen: the screen is the one that showed when that row was opened.
TEST_F(RoadTest, BackClimbsToTheFavouriteThenTheFavouritesAndTheMenuWithTheRowLeftChosen) {
  // My Music's folders, by name: Singles is its second row.
  fs::create_directories(music_ / "Albums");
  fs::create_directories(music_ / "Singles");
  StartBroker();
  ports_ = testkit::ServerPorts::pick();

  // Music; down its favourites (the drives and "Desktop" sort first) to My Music, in; down
  // to Singles, in; then BACK four times, the last one in the main menu, which stays; then
  // Pictures and BACK from its favourites (the last BACK only keeps the screen before it).
  const std::size_t to_my_music = share::drive_roots().size() + 1;
  std::string keys = "down,enter,";
  for (std::size_t i = 0; i < to_my_music; ++i) keys += "down,";
  // Each screen is compared whole, so each key waits long enough for the page it brings
  // to reach the box on a loaded machine.
  auto box = Session(keys + "enter,down,enter,back,back,back,back,down,enter,back,back", "back",
                     {"--key-every", "5000"});
  ASSERT_TRUE(testkit::wait_until([&] { return ScreensBeforeKeys(box->out()).size() == to_my_music + 13; }, 280s))
      << box->out() << box->err() << Log();
  Leave(box);

  // The screen before each key, in the order sent.
  ScreensBeforeKeys screens(box->out());
  constexpr int kEnter = 13, kDown = 19, kBack = 32;
  const auto menu_videos = screens.Next(kDown), menu_music = screens.Next(kEnter);
  screens.Skip(kDown, to_my_music);
  const auto favourites_my_music = screens.Next(kEnter);
  const auto my_music_albums = screens.Next(kDown), my_music_singles = screens.Next(kEnter);
  const auto singles = screens.Next(kBack), my_music_back = screens.Next(kBack), favourites_back = screens.Next(kBack),
             menu_back = screens.Next(kBack);
  screens.Skip(kDown);
  const auto menu_pictures = screens.Next(kEnter);
  screens.Skip(kBack);
  const auto menu_from_pictures = screens.Next(kBack);
  // Compared whole (printing a screen would say nothing).
  EXPECT_TRUE(singles != my_music_singles) << "Singles' own list";
  EXPECT_TRUE(my_music_back == my_music_singles) << "My Music with Singles chosen";
  EXPECT_TRUE(my_music_back != my_music_albums);
  EXPECT_TRUE(favourites_back == favourites_my_music) << "the favourites with My Music chosen";
  EXPECT_TRUE(menu_back == menu_music) << "the main menu with Music chosen";
  EXPECT_TRUE(menu_back != menu_videos);
  EXPECT_TRUE(menu_from_pictures == menu_pictures) << "the main menu with Pictures chosen";
  EXPECT_TRUE(menu_from_pictures != menu_back);
  // Nothing above the favourite was listed.
  EXPECT_FALSE(Contains(Log(), "DLLPrepareDirectoryInfo [3,\"" + (root_ / "home").string() + "\"]")) << Log();

  if (const char* keep = std::getenv("QBX_KEEP_SCREENS")) {
    fs::copy(shots_, keep, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
}

// Every list is titled as the row that opened it reads, in each kind alike: a kind's
// favourites with the kind's name, a favourite with its own, a folder below with its. Each
// favourite "My KIND" holds the folders "My KIND" and "KIND", so titles that must read
// alike are drawn alike and compared whole. A 4:3 picture shown stands in the middle.
TEST_F(RoadTest, EveryKindsListsAreTitledAsTheRowThatOpenedThemAndAPictureStandsInTheMiddle) {
  const struct {
    std::string name;  // as the main menu has it, in its order
    fs::path favourite;
  } kinds[] = {{"Videos", videos_},
               {"Music", music_},
               {"Pictures", root_ / "home/Pictures"},
               {"Radio", root_ / "home/Documents/My Radio"}};
  for (const auto& k : kinds) {
    fs::create_directories(k.favourite / ("My " + k.name));
    fs::create_directories(k.favourite / k.name);
  }
  // White, 720 x 540 as the screen shows a 4:3 picture; it comes after the folders.
  ASSERT_TRUE(testkit::run_ffmpeg({"-f", "lavfi", "-i", "color=white:size=720x540", "-frames:v", "1",
                                   (kinds[2].favourite / "Sunset.png").string()}));
  StartBroker();
  ports_ = testkit::ServerPorts::pick();

  // In each kind: its favourites, down to "My KIND" (the drives and "Desktop" sort first),
  // in; into its first folder and back, down, into the second and back; in Pictures down to
  // the picture, show it and back; back to the favourites and the menu, down to the next.
  const std::size_t to_favourite = share::drive_roots().size() + 1;
  std::string keys;
  for (const auto& k : kinds) {
    keys += "enter,";
    for (std::size_t i = 0; i < to_favourite; ++i) keys += "down,";
    keys += "enter,enter,back,down,enter,back,";
    if (k.name == "Pictures") keys += "down,enter,back,";
    if (k.name != "Radio") keys += "back,back,down,";
  }
  keys.pop_back();
  const auto sent = static_cast<std::size_t>(std::count(keys.begin(), keys.end(), ',') + 1);
  auto box = Session(keys, "titles", {"--key-every", "5000", "--seconds", "600"});
  ASSERT_TRUE(testkit::wait_until([&] { return ScreensBeforeKeys(box->out()).size() == sent; }, 560s))
      << box->out() << box->err() << Log();
  Leave(box);

  ScreensBeforeKeys screens(box->out());
  constexpr int kEnter = 13, kDown = 19, kBack = 32;
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    screens.Skip(kEnter);
    const auto favourites = TitleStrip(screens.Next(kDown));
    screens.Skip(kDown, to_favourite - 1);
    screens.Skip(kEnter);
    const auto favourite = TitleStrip(screens.Next(kEnter));
    const auto first = TitleStrip(screens.Next(kBack));
    screens.Skip(kDown);
    screens.Skip(kEnter);
    const auto second = TitleStrip(screens.Next(kBack));
    // The favourite lists its folders by name: "Music" comes before "My Music".
    const bool mine_first = "My " + k.name < k.name;
    const auto& my_folder = mine_first ? first : second;
    const auto& kind_folder = mine_first ? second : first;
    EXPECT_TRUE(favourites == kind_folder) << "the favourites titled " << k.name;
    EXPECT_TRUE(favourite == my_folder) << "the favourite titled My " << k.name;
    EXPECT_TRUE(my_folder != kind_folder);
    if (k.name == "Pictures") {
      screens.Skip(kDown);
      screens.Skip(kEnter);
      EXPECT_EQ(RowRuns(screens.Next(kBack)), "black 18, white 540, black 18") << "the picture in the middle";
    }
    if (k.name != "Radio") {
      screens.Skip(kBack);
      screens.Skip(kBack);
      screens.Skip(kDown);
    }
  }

  if (const char* keep = std::getenv("QBX_KEEP_SCREENS")) {
    fs::copy(shots_, keep, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
}

}  // namespace
}  // namespace qbx::uiengine
