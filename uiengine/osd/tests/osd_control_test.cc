// The overlay helpers against a recording renderer: what is created and drawn, the
// channel entry with its timer, the volume pop-ups, and the lock they share.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testkit/wait.h"
#include "uiengine/osd/osd_control.h"

namespace qbx::uiengine {
namespace {

using namespace std::chrono_literals;

// Every call of every recording surface, in order, as one log.
struct Log {
  std::mutex mutex;
  std::vector<std::string> lines;
  int alive = 0;
  void Add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> Take() {
    std::lock_guard lock(mutex);
    return std::exchange(lines, {});
  }
};

class RecordingSurface : public OsdSurface {
 public:
  RecordingSurface(Log& log, const OsdSurfaceArgs& a) : log_(log), mute_(a.mute_state) {
    log_.Add("new " + a.media_path + " v" + std::to_string(a.volume_level) + " m" + std::to_string(a.mute_state));
    std::lock_guard lock(log_.mutex);
    ++log_.alive;
  }
  ~RecordingSurface() override {
    log_.Add("delete");
    std::lock_guard lock(log_.mutex);
    --log_.alive;
  }
  void UpdateProgress(std::int64_t p, std::int64_t d) override {
    log_.Add("progress " + std::to_string(p) + "/" + std::to_string(d));
  }
  void SetMediaFile(const std::string& path, const std::string&, int a, int b) override {
    log_.Add("file " + path + " " + std::to_string(a) + " " + std::to_string(b));
  }
  void SetCaption(const std::string& text) override { log_.Add("caption " + text); }
  void DrawFrame() override { log_.Add("draw"); }
  int BuildImagePack() override { return log_.Add("pack"), 1; }
  int BuildCurrentFileRecord() override { return log_.Add("record"), 1; }
  void SetPlayState(int s) override { log_.Add("play " + std::to_string(s)); }
  void SetVolumeLevel(int v) override { log_.Add("volume " + std::to_string(v)); }
  void SetMuteState(int m) override {
    mute_ = m;
    log_.Add("mute " + std::to_string(m));
  }
  int MuteState() const override { return mute_; }

 private:
  Log& log_;
  int mute_;
};

using Lines = std::vector<std::string>;

class OsdTest : public ::testing::Test {
 protected:
  OsdTest() {
    OsdContext context;
    context.work_folder = [] { return std::string("/work"); };
    context.channel_count = [] { return 999; };
    context.tune_channel = [this](int n) { log_.Add("tune " + std::to_string(n)); };
    context.call_page = [this](const std::string& f, const std::string& a, const std::string& b, const std::string& c) {
      std::lock_guard gate(page_gate_);
      log_.Add("page " + f + " " + a + " " + b + " [" + c + "]");
    };
    osd_.Start(context, &values_,
               [this](const OsdSurfaceArgs& a) { return std::make_unique<RecordingSurface>(log_, a); });
  }
  // Waits (bounded) until the log has a line.
  bool WaitFor(const std::string& line, std::chrono::milliseconds limit) {
    return testkit::wait_until(
        [&] {
          std::lock_guard lock(log_.mutex);
          return std::find(log_.lines.begin(), log_.lines.end(), line) != log_.lines.end();
        },
        limit);
  }

  Log log_;
  std::mutex page_gate_;  // held by a test: page calls wait as they do for a busy host
  ControlValues values_;
  COsdControl osd_;
};

TEST_F(OsdTest, PlayDisplayFollowsThePositionUntilStopped) {
  osd_.ShowOsd(0, 1, 1, 0);  // no media path yet: nothing to show
  EXPECT_EQ(log_.Take(), Lines{});
  values_.SetCurrentMediaPath("/films/a.mpg");
  values_.SetFileSize(5000);
  osd_.SetMediaPosition(100);
  osd_.ShowOsd(0, 1, 1, 0);
  osd_.ShowOsd(1, 1, 1, 0);
  osd_.SetMediaPosition(0xFFFFFFFFu);
  osd_.StopOSD();
  EXPECT_EQ(log_.Take(), (Lines{"new /films/a.mpg v-1 m0", "play 0", "progress 100/5000", "file /films/a.mpg 1 0",
                                "play 1", "progress 100/5000", "progress 4294967295/5000", "delete"}));
}

TEST_F(OsdTest, PackAndRecordUseRenderersOfTheirOwn) {
  values_.SetCurrentMediaPath("/films/a.mpg");
  osd_.ShowOsd(0, 0, 1, 0);
  log_.Take();
  EXPECT_EQ(osd_.MakeOSDPack(), 1);
  EXPECT_EQ(osd_.ShowPositionOsd(), 1);
  EXPECT_EQ(log_.Take(), (Lines{"new  v-1 m0", "pack", "delete", "new /films/a.mpg v-1 m0", "record", "delete"}));
  EXPECT_TRUE(osd_.HasRenderer());  // the display's own one stays
}

TEST_F(OsdTest, MuteOutlastsTheTimeout) {
  osd_.ShowMuteOsd(1);
  osd_.OsdTimeout();
  EXPECT_TRUE(osd_.HasRenderer());
  osd_.ShowMuteOsd(0);
  osd_.OsdTimeout();
  EXPECT_FALSE(osd_.HasRenderer());
  EXPECT_EQ(log_.Take(), (Lines{"new  v-1 m1", "file  1 0", "mute 0", "draw", "delete"}));
}

TEST_F(OsdTest, ChannelDigitsTuneWhenTheTimerRunsOut) {
  osd_.ChannelDigit(1);
  osd_.ChannelDigit(2);
  EXPECT_EQ(osd_.ChannelNumber(), 12);
  EXPECT_EQ(log_.Take(), (Lines{"new  v-1 m0", "caption 1", "caption 12"}));
  ASSERT_TRUE(WaitFor("caption ", 7s));
  EXPECT_EQ(log_.Take(), (Lines{"tune 12", "caption "}));
  EXPECT_EQ(osd_.ChannelNumber(), -1);
  // Past four digits the number starts again.
  for (int d : {1, 2, 3, 4}) osd_.ChannelDigit(d);
  osd_.ChannelDigit(5);
  EXPECT_EQ(osd_.ChannelNumber(), -1);
  osd_.ChannelDigit(7);
  EXPECT_EQ(osd_.ChannelNumber(), 7);
  // A digit typed while the expiry pauses after tuning starts the next number.
  log_.Take();
  ASSERT_TRUE(WaitFor("tune 7", 7s));
  osd_.ChannelDigit(4);
  EXPECT_EQ(osd_.ChannelNumber(), 4);
  EXPECT_EQ(log_.Take(), (Lines{"tune 7", "caption ", "caption 4"}));
}

TEST_F(OsdTest, AStoppedDisplayIsNotTouchedByItsCancelledTimer) {
  osd_.ChannelDigit(3);
  osd_.StopOSD();
  std::this_thread::sleep_for(5600ms);
  EXPECT_EQ(log_.Take(), (Lines{"new  v-1 m0", "caption 3", "delete"}));
}

TEST_F(OsdTest, VolumePopUps) {
  osd_.DisplayPopupVolume(4, 1);  // other playback: the page shows it
  ASSERT_TRUE(WaitFor("page DisplayPopupVolume 10 1 []", 2s));
  log_.Take();
  osd_.DisplayPopupVolume(5, 0);
  ASSERT_TRUE(WaitFor("new  v5 m0", 2s));
  osd_.DisplayPopupVolume(6, 0);  // within 500 ms of the last: nothing
  std::this_thread::sleep_for(600ms);
  osd_.DisplayPopupVolume(7, 0);
  ASSERT_TRUE(WaitFor("draw", 2s));
  EXPECT_EQ(log_.Take(), (Lines{"new  v5 m0", "volume 7", "draw"}));
}

int ThreadCount() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// A box repeating volume keys while the host is busy: one thread waits, the rest collapse
// into the latest value, which is what the page shows next.
TEST_F(OsdTest, VolumeBurstWhileThePageIsBusyKeepsTheLatest) {
  const int before = ThreadCount();
  {
    std::lock_guard busy(page_gate_);
    for (int i = 0; i < 20000; ++i) osd_.DisplayPopupVolume(i % 15, 1);
    osd_.DisplayPopupVolume(3, 1);
    EXPECT_LE(ThreadCount(), before + 1);
  }
  ASSERT_TRUE(WaitFor("page DisplayPopupVolume 11 1 []", 10s));
  std::this_thread::sleep_for(200ms);  // nothing else is queued behind it
  EXPECT_LE(log_.Take().size(), 2u);
}

TEST_F(OsdTest, StopEndsVolumeThreadsBeforeTheRendererGoes) {
  for (int i = 0; i < 20; ++i) osd_.DisplayPopupVolume(i % 14, i % 2);
  osd_.Stop();
  EXPECT_EQ(log_.alive, 0);
  EXPECT_FALSE(osd_.HasRenderer());
}

}  // namespace
}  // namespace qbx::uiengine
