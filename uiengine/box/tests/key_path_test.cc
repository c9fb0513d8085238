// The key path with a fake clock and the real atom table of the test: the key lock, the
// resume question, the playback filter, STOP, channel digits and the key map.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <vector>

#include "common/tcp/box_atoms.h"
#include "platform/sys/atoms.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"
#include "uiengine/box/key_path.h"
#include "uiengine/state_machine.h"

namespace qbx::uiengine {
namespace {

constexpr char kIdentity[] = "00-0A-0B-FF-10-02";
constexpr char kKeyLock[] = "KK-00-0A-0B-FF-10-02";

class FakeActions : public KeyActions {
 public:
  std::uint32_t Now() override { return now; }
  int State() override { return state; }
  void QueueBusyIconOff() override { ++busy_off; }
  void ReleaseBoxLock() override { ++releases; }
  void ChannelDigit(int digit) override { digits.push_back(digit); }
  void PostVirtualKey(int vk) override { posted.push_back(vk); }

  std::uint32_t now = 100000;
  int state = QUORVALE_STATE_MENU;
  int busy_off = 0;
  int releases = 0;
  std::vector<int> digits;
  std::vector<int> posted;
};

class KeyPathTest : public ::testing::Test {
 protected:
  // The virtual keys the host got for this key (empty: dropped or consumed).
  std::vector<int> Press(int key) {
    actions_.posted.clear();
    HandleKey(static_cast<std::uint8_t>(key), kIdentity, values_, actions_);
    return actions_.posted;
  }
  testkit::TempDir dir_;
  testkit::ScopedEnv atoms_{"QBX_ATOMS", (dir_.path() / "atoms").string()};
  ControlValues values_;
  FakeActions actions_;
};

using Keys = std::vector<int>;

TEST_F(KeyPathTest, ServerKeyLockHoldsFortyFiveSecondsFromTheFirstKeyItMeets) {
  sys::global_add_atom(kKeyLock);
  sys::global_add_atom(kKeyLock);
  EXPECT_EQ(Press(18), Keys{});  // starts the clock
  actions_.now += 44999;
  EXPECT_EQ(Press(18), Keys{});
  actions_.now += 1;
  EXPECT_EQ(Press(18), Keys{0x26});
  EXPECT_FALSE(common::atom_exists(kKeyLock));  // every copy
  EXPECT_EQ(values_.key_lock_start, 0u);
  EXPECT_EQ(values_.key_lock_limit, kKeyLockTakenSeconds);
}

TEST_F(KeyPathTest, RadioAndDvrPlaybackLetOnlyFiveKeysThrough) {
  for (int dvr : {0, 1}) {
    SCOPED_TRACE(dvr);
    values_.dvr_flag = dvr;
    actions_.state = dvr ? QUORVALE_STATE_PLAY : QUORVALE_STATE_RADIO;
    EXPECT_EQ(Press(18), Keys{});  // UP locks keys for 3 s
    EXPECT_TRUE(common::atom_exists(kKeyLock));
    EXPECT_EQ(values_.key_lock_limit, kKeyLockFilterSeconds);
    actions_.now += 2999;
    EXPECT_EQ(Press(16), Keys{});  // even a key that passes the filter waits out the lock
    actions_.now += 1;
    EXPECT_EQ(Press(16), Keys{0x25});
    EXPECT_EQ(Press(49), Keys{0x41});
  }
  // Video without the DVR flag filters nothing.
  values_.dvr_flag = 0;
  actions_.state = QUORVALE_STATE_PLAY;
  EXPECT_EQ(Press(18), Keys{0x26});
}

TEST_F(KeyPathTest, StopEndsThePlaylistAndTheMediaType) {
  actions_.state = QUORVALE_STATE_RADIO;
  sys::global_add_atom("@SMS_CONTINUE@");
  sys::global_add_atom("@SMS_CONTINUE@");
  values_.SetMediaType("CHN");
  values_.dvr_flag = 1;
  EXPECT_EQ(Press(27), Keys{0x76});
  EXPECT_FALSE(common::atom_exists("@SMS_CONTINUE@"));
  EXPECT_EQ(values_.MediaType(), "");
  EXPECT_EQ(values_.dvr_flag, 0);
}

TEST_F(KeyPathTest, ResumeQuestionTakesEnterExitAndArrowsOnly) {
  values_.resume_menu = 1;
  EXPECT_EQ(Press(3), Keys{});  // a digit
  EXPECT_EQ(Press(18), Keys{0x26});
  EXPECT_EQ(values_.resume_menu, 1);
  EXPECT_EQ(Press(32), Keys{0x08});  // EXIT goes on as VK_BACK
  EXPECT_EQ(actions_.busy_off, 1);
  EXPECT_EQ(actions_.releases, 1);
  EXPECT_EQ(values_.resume_menu, 0);
  EXPECT_EQ(values_.key_lock_limit, kKeyLockResumeSeconds);
  EXPECT_EQ(values_.key_lock_start, actions_.now);
  // The server's lock met now lasts only that second.
  sys::global_add_atom(kKeyLock);
  actions_.now += 999;
  EXPECT_EQ(Press(13), Keys{});
  actions_.now += 1;
  values_.resume_menu = 1;
  EXPECT_EQ(Press(13), Keys{0x0D});
  EXPECT_EQ(values_.enter_flag, 1);
  EXPECT_EQ(values_.resume_menu, 0);
}

TEST_F(KeyPathTest, DropsAndChannelDigits) {
  struct Case {
    const char* media_type;
    int state;
    int key;
    Keys posted;
  };
  const Case cases[] = {
      {"", QUORVALE_STATE_MENU, 49, {}},        // A and Z do nothing at the menu
      {"", QUORVALE_STATE_MEDIA, 50, {0x5A}},
      {"", QUORVALE_STATE_MENU, 55, {}},
      {"", QUORVALE_STATE_MENU, 0, {}},
      {"DVR-MS", QUORVALE_STATE_PLAY, 14, {}},
      {"DVR-MS", QUORVALE_STATE_PLAY, 15, {}},
      {"MPG", QUORVALE_STATE_PLAY, 14, {0x77}},
      {"CHN", QUORVALE_STATE_PLAY, 11, {}},     // no virtual key
      {"", QUORVALE_STATE_MENU, 53, {}},        // beyond the table
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    values_.SetMediaType(c.media_type);
    actions_.state = c.state;
    EXPECT_EQ(Press(c.key), c.posted);
  }
  values_.SetMediaType("CHN");
  EXPECT_EQ(Press(1), Keys{});
  EXPECT_EQ(Press(10), Keys{});
  EXPECT_EQ(actions_.digits, (std::vector<int>{0, 9}));
}

TEST(KeyMap, BoundsAndMeaningfulKeys) {
  struct Case {
    int code;
    std::optional<int> vk;
  } cases[] = {
      {-1, std::nullopt},  {0, std::nullopt},  {53, std::nullopt},   {irkey::kIgnored, std::nullopt},
      {11, std::nullopt},  {1, 0x60},          {10, 0x69},           {irkey::kEnter, 0x0D},
      {irkey::kLeft, 0x25}, {irkey::kRight, 0x27}, {irkey::kUp, 0x26}, {irkey::kDown, 0x28},
      {irkey::kStop, 0x76}, {irkey::kExit, 0x08}, {irkey::kA, 0x41},  {irkey::kZ, 0x5A},
      {52, 0x42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(MapIrKeyToVirtualKey(c.code), c.vk);
  }
}

}  // namespace
}  // namespace qbx::uiengine
