// Trick play through the real transcoder while every core is busy with other work, as the
// box program plays it. Runs alone: it loads the whole machine on purpose.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/shared_names.h"
#include "platform/sys/atoms.h"
#include "server/stream/tests/stream_server_fixture.h"
#include "testkit/media_tools.h"

namespace zelsms::test {
namespace {

// A loop on every core, until it goes or the time is up.
class BusyCores {
 public:
  explicit BusyCores(std::chrono::seconds most) {
    const auto until = std::chrono::steady_clock::now() + most;
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
      loops_.emplace_back([this, until] {
        while (!stop_.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < until) {
        }
      });
    }
  }
  ~BusyCores() {
    stop_ = true;
    for (auto& t : loops_) t.join();
  }
  BusyCores(const BusyCores&) = delete;
  BusyCores& operator=(const BusyCores&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> loops_;
};

class TrickPlayLoadTest : public StreamServerTest {
 protected:
  void SetUp() override {
    StreamServerTest::SetUp();
    if (IsSkipped()) return;
    if (!std::filesystem::exists(folder_.path("libQbxTranscoder.so")))
      GTEST_SKIP() << "no libQbxTranscoder.so in the program folder";
    start();
  }
  void TearDown() override {
    while (auto a = qbx::sys::global_find_atom(qbx::names::kContinueAtom)) qbx::sys::global_delete_atom(a);
  }
};

// Each fast read shows the picture of its own jump, 10 s on (or back) from the one before,
// never the one before again. The picture of the place where the last fast read left the
// transcoder, decoded late on a busy PC, must not become the next jump's picture (before
// the transcoder waited for it, it did in about four runs of ten). The pictures are
// counted once the loops are gone.
TEST_F(TrickPlayLoadTest, EachFastReadShowsItsOwnJump) {
  constexpr int kRuns = 3;
  constexpr int kFastReads = 6;
  constexpr int kStep = 10 * 25;  // pictures in a jump
  const std::string clip = media("busy.avi");
  ASSERT_TRUE(qbx::testkit::make_counting_clip(
      clip, 60, {"-c:v", "mpeg4", "-vtag", "DIVX", "-s", "640x360", "-c:a", "libmp3lame", "-f", "avi"}));
  // zelsms goes on after each play.
  qbx::sys::global_add_atom(qbx::names::kContinueAtom);
  std::vector<std::string> printed;
  {
    BusyCores busy(std::chrono::seconds(120));
    for (int run = 0; run < kRuns; ++run) {
      const std::string out = media("run" + std::to_string(run) + ".mpg"), text = media("printed.txt");
      // One read of play (512 KiB), three fast reads forward, three back; the limit ends the
      // play there rather than at the clip's end.
      const std::string cmd = "'" + folder_.path("box").string() + "' --server 127.0.0.1 --port " +
                              std::to_string(ports_.stream) + " play '" + clip +
                              "' --seek 0 --ff 3 --rw 3 --limit 524288 --save '" + out + "' > '" + text + "'";
      ASSERT_EQ(qbx::testkit::run_command(cmd), 0) << qbx::testkit::read_file(text);
      printed.push_back(qbx::testkit::read_file(text));
    }
  }
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run) + ":\n" + printed[size_t(run)]);
    std::vector<int> shown;
    for (int i = 1; i <= kFastReads; ++i) {
      const std::string saved = media("run" + std::to_string(run) + ".mpg.fast" + std::to_string(i));
      const auto pictures = qbx::testkit::counted_pictures(saved, "mpeg");
      shown.push_back(pictures.empty() ? -1 : pictures.front());
    }
    ASSERT_NE(shown[0], -1);
    EXPECT_NEAR(shown[1], shown[0] + kStep, 1);
    EXPECT_NEAR(shown[2], shown[1] + kStep, 1);
    ASSERT_NE(shown[3], -1);
    EXPECT_NEAR(shown[4], std::max(0, shown[3] - kStep), 1);
    EXPECT_NEAR(shown[5], std::max(0, shown[4] - kStep), 1);
  }
}

}  // namespace
}  // namespace zelsms::test
