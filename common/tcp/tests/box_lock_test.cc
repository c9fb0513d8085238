// The box lock against atoms that another process holds, as the streaming server does.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "common/tcp/box_atoms.h"
#include "common/tcp/tests/loopback.h"
#include "common/tcp/utility_tcp.h"
#include "platform/sys/atoms.h"
#include "testkit/program_folder.h"
#include "testkit/running_program.h"
#include "testkit/temp_dir.h"

namespace qbx::common {
namespace {

using namespace std::chrono_literals;
using testing::accepted_pair;

constexpr char kIdentity[] = "00-0A-0B-FF-10-01";

class BoxLock : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.apply_to_this_process();
    ASSERT_TRUE(CUtilityTcp::SetBoxIdentity(kIdentity));
  }

  // Runs "qbxatom VERB NAME" in its own process; its exit code.
  int qbxatom(const std::string& verb, const std::string& name) {
    const int code = testkit::run_to_end(folder_, "qbxatom", {verb, name}, 10s).code;
    EXPECT_NE(code, -1) << "qbxatom " << verb << " " << name << " did not end";
    return code;
  }
  bool exists_for_others(const std::string& name) { return qbxatom("find", name) == 0; }

  int count_lines(const std::string& text) {
    std::string log = testkit::read_file(folder_.debug_log());
    int n = 0;
    for (auto pos = log.find(text); pos != std::string::npos; pos = log.find(text, pos + 1)) ++n;
    return n;
  }

  testkit::ProgramFolder folder_;
  const std::string bare_ = kIdentity;
  const std::string guard_ = std::string("XX-") + kIdentity;
  const std::string read_lock_ = std::string("LL-") + kIdentity;
};

TEST_F(BoxLock, SendGuardWaitsItsTimeThenWritesAndClearsEveryCopy) {
  ASSERT_EQ(qbxatom("add", guard_), 0);
  ASSERT_EQ(qbxatom("add", guard_), 0);
  auto p = accepted_pair();
  ASSERT_GE(p.server.get(), 0);
  // A count of 0 sends nothing yet still takes and releases the guard.
  EXPECT_EQ(CUtilityTcp::WriteExact(p.server.get(), nullptr, 0, 1000), 1);
  EXPECT_EQ(count_lines("RE-ENTERANT LOCK"), kSendGuardPauses);
  EXPECT_FALSE(exists_for_others(guard_));
  EXPECT_FALSE(exists_for_others(bare_));
}

TEST_F(BoxLock, ServerReadDelaysAWriteAtMostNinePauses) {
  ASSERT_EQ(qbxatom("add", read_lock_), 0);
  auto p = accepted_pair();
  ASSERT_GE(p.server.get(), 0);
  auto start = std::chrono::steady_clock::now();
  auto write = std::async(std::launch::async, [&] {
    return CUtilityTcp::WriteExact(p.server.get(), "frame", 5, 1000);
  });
  // While it waits, the bare identity holds the server's replies back.
  bool saw_lock = false;
  while (write.wait_for(5ms) != std::future_status::ready) saw_lock |= atom_exists(bare_);
  EXPECT_EQ(write.get(), 1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
  EXPECT_TRUE(saw_lock);
  char got[5];
  EXPECT_EQ(CUtilityTcp::ReadExact(p.client.get(), got, 5, 1000), 1);
  EXPECT_EQ(std::string(got, 5), "frame");
  EXPECT_FALSE(exists_for_others(bare_));
  EXPECT_TRUE(exists_for_others(read_lock_));  // the server's to delete
  EXPECT_FALSE(exists_for_others(guard_));
}

TEST_F(BoxLock, ALockAlreadyTakenIsNeitherWaitedOnNorDeleted) {
  ASSERT_EQ(qbxatom("add", read_lock_), 0);
  ASSERT_EQ(qbxatom("add", bare_), 0);
  auto p = accepted_pair();
  ASSERT_GE(p.server.get(), 0);
  // A stop already requested would end any wait on the read lock with -1.
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(CUtilityTcp::WriteExact(p.server.get(), "x", 1, 1000, stop.get_token()), 1);
  EXPECT_TRUE(exists_for_others(bare_));

  // Without it, the same stop ends the wait: nothing is sent and no atom is left behind.
  ASSERT_EQ(qbxatom("delete", bare_), 0);
  EXPECT_EQ(CUtilityTcp::WriteExact(p.server.get(), "y", 1, 1000, stop.get_token()), -1);
  EXPECT_FALSE(exists_for_others(bare_));
  EXPECT_FALSE(exists_for_others(guard_));
  char got[2];
  EXPECT_EQ(CUtilityTcp::ReadExact(p.client.get(), got, 2, 300), -1);  // only the "x"
}

TEST_F(BoxLock, StopEndsTheSendGuardWait) {
  ASSERT_EQ(qbxatom("add", guard_), 0);
  std::stop_source stop;
  auto p = accepted_pair();
  auto write = std::async(std::launch::async, [&] {
    return CUtilityTcp::WriteExact(p.server.get(), "x", 1, 1000, stop.get_token());
  });
  std::this_thread::sleep_for(200ms);
  stop.request_stop();
  ASSERT_EQ(write.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(write.get(), -1);
  EXPECT_TRUE(exists_for_others(guard_));  // not ours: the other writer still holds it
}

TEST_F(BoxLock, ApplyWaitsForTheStreamingServer) {
  auto apply = std::async(std::launch::async, [] { return CUtilityTcp::ApplyBoxLock(); });
  EXPECT_EQ(apply.wait_for(1500ms), std::future_status::timeout);
  ASSERT_EQ(qbxatom("add", "@ZEL_SMS@"), 0);
  ASSERT_EQ(apply.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(apply.get(), 1);
  EXPECT_EQ(CUtilityTcp::ApplyBoxLock(), 2);
  EXPECT_TRUE(exists_for_others(bare_));
  EXPECT_EQ(count_lines(std::string("Enter Lock ") + kIdentity), 2);
  EXPECT_EQ(count_lines("Lock called 2"), 1);

  EXPECT_EQ(CUtilityTcp::ReleaseBoxLock(), 0);
  EXPECT_FALSE(exists_for_others(bare_));  // both copies
  EXPECT_EQ(CUtilityTcp::ApplyBoxLock(), 1);  // the count starts again
  CUtilityTcp::ReleaseBoxLock();
}

TEST_F(BoxLock, ApplyGivesUpWhenTheStreamingServerNeverComes) {
  // The marker lives in another atom table (zelsms under another user): the box's I/O
  // thread must get its turn back, with nothing taken.
  auto apply = std::async(std::launch::async, [] { return CUtilityTcp::ApplyBoxLock(); });
  ASSERT_EQ(apply.wait_for(std::chrono::milliseconds(kServerMarkerPauses * kServerMarkerPauseMs) + 10s),
            std::future_status::ready);
  EXPECT_EQ(apply.get(), -1);
  EXPECT_FALSE(exists_for_others(bare_));
  EXPECT_EQ(count_lines("Enter Lock"), 0);
  EXPECT_EQ(count_lines("ApplyBoxLock==> Failure! no streaming server"), 1);
  ASSERT_EQ(qbxatom("add", "@ZEL_SMS@"), 0);
  EXPECT_EQ(CUtilityTcp::ApplyBoxLock(), 1);  // the count did not move while it gave up
  CUtilityTcp::ReleaseBoxLock();
}

TEST_F(BoxLock, StopEndsTheWaitForTheStreamingServer) {
  std::stop_source stop;
  auto apply = std::async(std::launch::async, [&] { return CUtilityTcp::ApplyBoxLock(stop.get_token()); });
  std::this_thread::sleep_for(300ms);
  stop.request_stop();
  ASSERT_EQ(apply.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(apply.get(), -1);
  EXPECT_FALSE(exists_for_others(bare_));
}

}  // namespace
}  // namespace qbx::common
