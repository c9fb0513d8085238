// The command queue and the control messages as the box receives them: each record is
// written to a real socket pair and the box's end is read back byte for byte.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "common/tcp/box_atoms.h"
#include "common/tcp/utility_tcp.h"
#include "platform/base/byte_order.h"
#include "platform/sys/atoms.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"
#include "uiengine/box/command_queue.h"
#include "uiengine/box/network_module.h"

namespace qbx::uiengine {
namespace {

namespace dm = dongle_msg;
using Bytes = std::vector<std::uint8_t>;

// The box identity the fixture sets for every test. The key lock atom is "KK-" followed by it, and
// the identity string on its own is the box lock atom that the play tests count.
constexpr char kIdentity[] = "00-0A-0B-FF-10-02";

// Records the code passed to the module's exit hook. The fixture resets it to -1 so that a test
// can tell the hook was never called.
std::atomic<int> g_exit_code{-1};

// Push returns 0 before Create and when all kSlots slots are taken, and 1 otherwise. Pop returns 1
// with the oldest record, or 0 once the queue is empty.
TEST(CommandQueue, FirstInFirstOutRefusesWhenFull) {
  CommandQueue queue;
  BoxCommand record;
  EXPECT_EQ(queue.Push(record), 0);  // not created
  queue.Create();
  for (int i = 0; i < static_cast<int>(CommandQueue::kSlots); ++i) {
    record.command = i;
    ASSERT_EQ(queue.Push(record), 1);
  }
  record.command = 999;
  EXPECT_EQ(queue.Push(record), 0);
  EXPECT_TRUE(queue.NotEmpty().IsSet());
  for (int i = 0; i < static_cast<int>(CommandQueue::kSlots); ++i) {
    ASSERT_EQ(queue.Pop(&record), 1);
    EXPECT_EQ(record.command, i);
    if (i == 49) {  // room again, and the order goes on across the wrap
      record.command = 100;
      EXPECT_EQ(queue.Push(record), 1);
    }
  }
  ASSERT_EQ(queue.Pop(&record), 1);
  EXPECT_EQ(record.command, 100);
  // The NotEmpty event is cleared by the pop that takes the last record.
  EXPECT_FALSE(queue.NotEmpty().IsSet());
  EXPECT_EQ(queue.Pop(&record), 0);
}

// Each test gets a UNIX socket pair. pair_[0] is the host's end handed to SendCtrlMessage, and
// pair_[1] is the box's end that is read back. The "@ZEL_SMS@" atom is added for every test, and
// the test that needs it absent deletes every copy.
class ControlTest : public ::testing::Test {
 protected:
  ControlTest() {
    common::CUtilityTcp::SetBoxIdentity(kIdentity);
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair_);
    // SendCommand queues into this queue, which refuses pushes until Create has run.
    module_.Commands().Create();
    module_.SetExitProcess([](int code) { g_exit_code = code; });
    sys::global_add_atom("@ZEL_SMS@");
    g_exit_code = -1;
  }
  ~ControlTest() override {
    ::close(pair_[0]);
    ::close(pair_[1]);
  }
  // Writes exactly ten bytes, so a file made here always has FileSize 10.
  std::string File(const std::string& name) {
    std::string path = (dir_.path() / name).string();
    testkit::write_file(path, "0123456789");
    return path;
  }
  // Sends the oldest queued record; what reached the box.
  Bytes SendNext(int* result = nullptr) {
    BoxCommand record;
    // An empty queue returns no bytes without calling SendCtrlMessage, which leaves *result
    // untouched.
    if (!module_.Commands().Pop(&record)) return {};
    int r = module_.SendCtrlMessage(pair_[0], record);
    if (result) *result = r;
    // SendCtrlMessage has returned by now, so whatever it wrote is already waiting on the box's
    // end. The non-blocking recv loop gathers it in 1024-byte pieces and stops at the first call
    // that finds nothing.
    Bytes got;
    std::uint8_t buffer[1024];
    ssize_t n;
    while ((n = ::recv(pair_[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0) got.insert(got.end(), buffer, buffer + n);
    return got;
  }
  // Counts by draining the queue and pushing the records back in the same order, so the queue is
  // unchanged afterwards.
  int Queued() {
    int n = 0;
    BoxCommand record;
    std::vector<BoxCommand> kept;
    while (module_.Commands().Pop(&record)) kept.push_back(record), ++n;
    for (const auto& r : kept) module_.Commands().Push(r);
    return n;
  }

  testkit::TempDir dir_;
  // Depends on dir_ being declared first, because members are built in declaration order. Pointing
  // the atom table into the temporary directory keeps atoms from reaching other tests.
  testkit::ScopedEnv atoms_{"QBX_ATOMS", (dir_.path() / "atoms").string()};
  testkit::ScopedEnv smb_conf_{"QBX_SMB_CONF", (dir_.path() / "none.conf").string()};  // a test may set its own
  int pair_[2] = {-1, -1};
  // Declared after the environment members, so it is built once they are set and destroyed before
  // they go.
  CNetworkModule module_;
};

// The expected fixed record has kSize bytes, zeroed. Byte 0 is 4, byte 1 is the opcode, bytes 4 to
// 7 hold the big-endian length of the block that follows, and byte 8 holds the name length. The
// body after the record is oclen plus name_len bytes.
Bytes Header(std::uint8_t opcode, std::uint32_t oclen, std::uint8_t name_len) {
  Bytes h(dm::kSize, 0);
  h[0] = 4;
  h[1] = opcode;
  base::put_be32(h.data() + 4, oclen);
  h[8] = name_len;
  return h;
}

// Only the int fields at offsets 12 and 28 are turned to big-endian. For example 0x01020304 goes
// out as 01 02 03 04, while the subtitle field keeps its host byte order.
TEST_F(ControlTest, ConfigurationGoesWithItsBlockInNetworkOrder) {
  BoxConfig config;
  config.set_byte(box_config::kType, 3);
  config.set_byte(box_config::kVideoFormat, 1);
  config.set_int32(box_config::kScreenSaverDelay, 0x01020304);
  config.set_int32(box_config::kSubtitleMode, 0x0A0B0C0D);  // stays in host order
  config.set_int32(box_config::kOsdTimer, 7);
  std::string none;
  // An empty name gives a name length of 0, and the configuration opcode comes out as 10 with a
  // 32-byte block.
  ASSERT_EQ(module_.SendCommand(dm::RDC_CONFIG, &none, &config), 1);
  Bytes want = Header(10, 32, 0);
  Bytes block(config.bytes.begin(), config.bytes.end());
  block[12] = 1, block[13] = 2, block[14] = 3, block[15] = 4;
  block[28] = 0, block[29] = 0, block[30] = 0, block[31] = 7;
  want.insert(want.end(), block.begin(), block.end());
  EXPECT_EQ(SendNext(), want);
}

TEST_F(ControlTest, BusyIconCommandsAreMenuMessages) {
  for (int on : {0, 1}) {
    ASSERT_EQ(module_.SendCommand(100 + on, nullptr), 1);
    Bytes want = Header(8, 2, 0);
    want.push_back(2);
    want.push_back(static_cast<std::uint8_t>(on));
    EXPECT_EQ(SendNext(), want);
  }
}

// Two copies of the box lock stand ready before the play. Queuing removes every copy and takes the
// key lock. Sending then puts one box lock back for the stream.
TEST_F(ControlTest, PlayOfAVideoLocksKeysAndGoesWithItsPath) {
  const std::string clip = File("clip.mpg");
  sys::global_add_atom(kIdentity);  // a box lock left from an earlier stream
  sys::global_add_atom(kIdentity);
  ASSERT_EQ(module_.SendCommand(1, &clip), 1);
  EXPECT_TRUE(common::atom_exists(std::string("KK-") + kIdentity));
  EXPECT_FALSE(common::atom_exists(kIdentity));
  EXPECT_EQ(module_.Values().CurrentMediaPath(), clip);
  EXPECT_EQ(module_.Values().FileSize(), 10);

  // A play has no block (oclen 0). The local path follows the record, and the video Param 1 sits
  // in byte 15.
  Bytes want = Header(1, 0, static_cast<std::uint8_t>(clip.size()));
  want[15] = 1;  // Param
  want.insert(want.end(), clip.begin(), clip.end());
  EXPECT_EQ(SendNext(), want);
  EXPECT_TRUE(common::atom_exists(kIdentity));  // the box lock for the stream to come
  EXPECT_EQ(module_.Values().dvr_flag, 0);
}

// The six given parameters go out big-endian from offset 12, so 4 and 70 appear at offsets 12 and
// 16 in place of the default Param 1.
TEST_F(ControlTest, ParametersGivenReplaceTheFirst) {
  const std::string clip = File("clip.avi");
  const std::uint32_t jump[6] = {4, 70, 0, 0, 0, 0};
  ASSERT_EQ(module_.SendCommand(1, &clip, nullptr, nullptr, jump), 1);
  Bytes got = SendNext();
  ASSERT_GE(got.size(), dm::kSize);
  EXPECT_EQ(base::get_be32(got.data() + 12), 4u);
  EXPECT_EQ(base::get_be32(got.data() + 16), 70u);
  // Music goes with Param 0.
  const std::string song = File("song.mp3");
  ASSERT_EQ(module_.SendCommand(1, &song), 1);
  got = SendNext();
  ASSERT_GE(got.size(), dm::kSize);
  EXPECT_EQ(base::get_be32(got.data() + 12), 0u);
  EXPECT_EQ(got[8], song.size());
}

// Each path here is queued, since SendCommand returns 1, but SendCtrlMessage writes nothing and
// returns 0. The cases are a directory, a missing file, playlists by extension in any letter case,
// a FIFO and a 256-byte path.
TEST_F(ControlTest, OnlyRegularFilesThatFitGoOut) {
  const std::string fifo = (dir_.path() / "pipe.mpg").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // One byte more than NameLen can tell, yet within the record's 259 units.
  const std::string long_name = File(std::string(256 - dir_.str().size() - 1 - 4, 'n') + ".mpg");
  ASSERT_EQ(long_name.size(), 256u);
  const std::string cases[] = {dir_.str(), (dir_.path() / "missing.mpg").string(), File("A.M3U"), File("b.pls"),
                               File("c.Asx"), File("d.b4s"), fifo, long_name};
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    ASSERT_EQ(module_.SendCommand(1, &path), 1);
    int result = -1;
    EXPECT_EQ(SendNext(&result), Bytes{});
    EXPECT_EQ(result, 0);
  }
}

// Stop (command 3) with an empty name goes out as the bare record. While enter_flag is 0, it also
// queues the busy icon off behind itself.
TEST_F(ControlTest, StopWithoutEnterTurnsTheBusyIconOff) {
  std::string empty;
  ASSERT_EQ(module_.SendCommand(3, &empty), 1);
  EXPECT_EQ(SendNext(), Header(3, 0, 0));
  BoxCommand next;
  ASSERT_EQ(module_.Commands().Pop(&next), 1);
  EXPECT_EQ(next.command, dm::RDC_MENU);
  EXPECT_EQ(next.menu, (std::array<std::uint8_t, 2>{2, 0}));

  module_.Values().enter_flag = 1;  // the resume question was answered with ENTER
  ASSERT_EQ(module_.SendCommand(3, &empty), 1);
  EXPECT_EQ(SendNext(), Header(3, 0, 0));
  // With enter_flag set, nothing follows the stop and the flag is cleared, so the next stop goes
  // back to queuing the menu record.
  EXPECT_EQ(Queued(), 0);
  EXPECT_EQ(module_.Values().enter_flag, 0);
}

// Only the ".dvr-ms" extension sets dvr_flag. A "dvr" prefix in the file name leaves it 0.
TEST_F(ControlTest, DvrFlagFollowsTheExtension) {
  for (auto [name, flag] : {std::pair{"show.dvr-ms", 1}, std::pair{"dvr_show.mpg", 0}}) {
    const std::string path = File(name);
    ASSERT_EQ(module_.SendCommand(1, &path), 1);
    EXPECT_FALSE(SendNext().empty());
    EXPECT_EQ(module_.Values().dvr_flag, flag) << name;
  }
}

// The share [Films] has the temporary directory as its path, so clip.mpg in it goes out as
// //MEDIAPC/Films/clip.mpg, after the netbios name.
TEST_F(ControlTest, ThisPcsSharePathsGoInTheirUncForm) {
  const std::string conf = (dir_.path() / "smb.conf").string();
  testkit::write_file(conf, "[global]\n netbios name = MEDIAPC\n[Films]\n path = " + dir_.str() + "\n");
  ::setenv("QBX_SMB_CONF", conf.c_str(), 1);
  const std::string clip = File("clip.mpg");
  ASSERT_EQ(module_.SendCommand(1, &clip), 1);
  Bytes got = SendNext();
  const std::string unc = "//MEDIAPC/Films/clip.mpg";
  // The size check shows the UNC path is the whole body, with no block.
  ASSERT_EQ(got.size(), dm::kSize + unc.size());
  EXPECT_EQ(std::string(got.begin() + dm::kSize, got.end()), unc);
  EXPECT_EQ(module_.Values().CurrentMediaPath(), clip);  // the local form
}

// Without "@ZEL_SMS@", sending waits at least 7.9 s. It then writes nothing, calls the exit hook
// with 0 and leaves no box lock behind.
TEST_F(ControlTest, WithoutTheServerTheHostEndsAndLetsTheBoxGo) {
  common::delete_every_copy("@ZEL_SMS@");
  sys::global_add_atom(kIdentity);
  const std::string clip = File("clip.mpg");
  ASSERT_EQ(module_.SendCommand(1, &clip), 1);
  sys::global_add_atom(kIdentity);
  auto start = std::chrono::steady_clock::now();
  int result = 0;
  EXPECT_EQ(SendNext(&result), Bytes{});
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(7900));
  EXPECT_EQ(g_exit_code, 0);
  EXPECT_FALSE(common::atom_exists(kIdentity));
}

}  // namespace
}  // namespace qbx::uiengine
