// The streaming protocol against an installed zelsms: the message loop, the ways the
// server ends itself, and the per-box lock wait.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "platform/sys/atoms.h"
#include "server/stream/tests/stream_server_fixture.h"
#include "testkit/netns.h"

namespace zelsms::test {
namespace {

using namespace std::chrono_literals;
using qbx::box::StreamHeader;

StreamHeader header(std::uint8_t type) {
  StreamHeader h;
  h.b[0] = type;
  for (std::size_t i = 1; i < h.b.size(); ++i) h.b[i] = static_cast<std::uint8_t>(0xA0 + i);
  return h;
}

TEST_F(StreamServerTest, EchoComesBackUnchangedAndIgnoredTypesKeepTheConnection) {
  start();
  auto box = connect();
  StreamHeader e = header(8);
  auto r = box.echo(e);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->b, e.b);

  // No reply for these; the connection stays and the next echo is answered.
  for (std::uint8_t t : {0, 1, 6, 9, 10, 200, 255}) ASSERT_TRUE(box.send(header(t)).ok());
  EXPECT_FALSE(box.receive(400).ok()) << "an ignored type was answered";
  auto again = box.echo(e);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->b, e.b);
}

TEST_F(StreamServerTest, HeaderSplitAcrossSlowSegmentsStaysInStep) {
  start();
  auto box = connect();
  StreamHeader e = header(8);
  std::vector<std::uint8_t> first(e.b.begin(), e.b.begin() + 13), rest(e.b.begin() + 13, e.b.end());
  ASSERT_TRUE(box.connection().write_all(first, 1000).ok());
  std::this_thread::sleep_for(700ms);  // longer than the server's wait between messages
  ASSERT_TRUE(box.connection().write_all(rest, 1000).ok());
  auto r = box.receive(5000);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->b, e.b);
}

TEST_F(StreamServerTest, CloseWithoutAStreamAndOpenFailuresAnswerTheirStatus) {
  start();
  auto box = connect();
  auto c = box.close(1234);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->status(), 12);

  StreamHeader empty;
  empty.b[0] = 2;  // name length 0
  ASSERT_TRUE(box.send(empty).ok());
  auto e = box.receive(5000);
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->status(), 5);

  auto missing = box.open(media("missing.mpg"));
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->header.status(), 2);
}

TEST_F(StreamServerTest, SecondConnectionFromOneBoxEndsTheServer) {
  start();
  plant_box_identity();
  auto first = connect();
  ASSERT_TRUE(first.echo(header(8)).ok());
  auto second = qbx::box::StreamClient::connect_from("127.0.0.1", "127.0.0.1", ports_.stream, 5000);
  auto code = zelsms_->wait_exit(10s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(qbx::sys::global_find_atom("@ZEL_SMS@"), 0);
  EXPECT_EQ(std::filesystem::file_size(mac_store()), 10u);
}

TEST_F(StreamServerTest, ABoxThatReconnectsAfterClosingIsNoSecondConnection) {
  std::string clip = media("clip.mpg");
  make_mpeg2(clip, 4, "8M");
  start();
  for (int i = 0; i < 20; ++i) {
    auto box = connect();
    ASSERT_TRUE(box.echo(header(8)).ok()) << "round " << i;
  }
  // The box leaves while a reply of 1 MiB is on its way and reconnects at once.
  for (int i = 0; i < 60; ++i) {
    auto box = connect();
    ASSERT_TRUE(box.open(clip).ok()) << "round " << i;
    ASSERT_TRUE(box.read(65536).ok()) << "round " << i;  // the stream's header
    StreamHeader read = header(4);
    read.put_be32(8, 1u << 20);
    ASSERT_TRUE(box.send(read).ok()) << "round " << i;
    ASSERT_TRUE(box.receive(5000).ok()) << "round " << i;  // the data follows its header
  }
  auto last = connect();
  EXPECT_TRUE(last.echo(header(8)).ok());
  EXPECT_TRUE(zelsms_->running());
}

TEST_F(StreamServerTest, RestartAtomEndsTheServerWhileABoxIsConnected) {
  start();
  auto box = connect();
  ASSERT_TRUE(box.echo(header(8)).ok());
  ASSERT_NE(qbx::sys::global_add_atom("@SMS_RESTART"), 0);
  ASSERT_NE(qbx::sys::global_add_atom("@SMS_RESTART"), 0);
  auto code = zelsms_->wait_exit(10s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(qbx::sys::global_find_atom("@SMS_RESTART"), 0) << "every copy is deleted";
  EXPECT_EQ(qbx::sys::global_find_atom("@ZEL_SMS@"), 0);
  EXPECT_EQ(std::filesystem::file_size(mac_store()), 10u);
}

// The last box is kept in the private runtime folder. A record left at the old place in
// the shared temporary folder, or anything but our own file at the new one, names no box;
// a FIFO at either place holds up neither an open nor the end of the process.
TEST_F(StreamServerTest, TheLastBoxIsTakenOnlyFromOurOwnStore) {
  namespace fs = std::filesystem;
  const fs::path old_place = folder_.tmp() / "sms_mac.sto";
  const fs::path decoy = folder_.tmp() / "decoy";
  qbx::testkit::write_file(old_place, box_identity_record());
  qbx::testkit::write_file(decoy, box_identity_record());
  start();
  struct Plant {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  std::vector<Plant> plants = {
      {"nothing", [](const fs::path&) {}},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a link to a record", [&](const fs::path& p) { fs::create_symlink(decoy, p); }},
  };
  if (qbx::testkit::is_root()) {
    plants.push_back({"another user's record", [](const fs::path& p) {
                        qbx::testkit::write_file(p, box_identity_record());
                        ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
                      }});
  }
  const std::string key_lock = std::string("KK-") + kBoxIdentity;
  auto box = connect();
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.what);
    plant.make(mac_store());
    auto r = box.open(media("missing.mpg"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->header.status(), 2);
    EXPECT_EQ(qbx::sys::global_find_atom(key_lock), 0) << "a box zelsms does not know";
    EXPECT_FALSE(fs::exists(fs::symlink_status(mac_store()))) << "looked at once, then deleted";
  }
  EXPECT_EQ(qbx::testkit::read_file(old_place), box_identity_record()) << "not ours to take";

  fs::remove(old_place);
  ASSERT_EQ(::mkfifo(old_place.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(mac_store().c_str(), 0600), 0);
  ASSERT_NE(qbx::sys::global_add_atom("@SMS_RESTART"), 0);
  ASSERT_EQ(zelsms_->wait_exit(10s), 0);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(mac_store())));
  EXPECT_EQ(fs::file_size(mac_store()), 10u);
  EXPECT_TRUE(fs::is_fifo(old_place));
}

TEST_F(StreamServerTest, RestartAtomIsNotLookedForWithoutABox) {
  start();
  ASSERT_NE(qbx::sys::global_add_atom("@SMS_RESTART"), 0);
  EXPECT_FALSE(zelsms_->wait_exit(1s).has_value());
  qbx::sys::global_delete_atom(qbx::sys::global_find_atom("@SMS_RESTART"));
}

TEST_F(StreamServerTest, RepliesWaitWhileTheBoxSendLockIsHeld) {
  start();
  plant_box_identity();
  std::string clip = media("clip.mpg");
  make_mpeg2(clip, 2);
  auto box = connect();
  auto open = box.open(clip);
  ASSERT_TRUE(open.ok());
  ASSERT_EQ(open->header.status(), 0);
  // The open took a lock slot and added the box's send lock; the UI engine releases it.
  ASSERT_NE(qbx::sys::global_find_atom(kBoxIdentity), 0);
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(box.echo(header(8)).ok());
  auto held = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(held, 900ms) << "the reply did not wait for the box's lock";
  release_box_lock();
  t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(box.echo(header(8)).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, held) << "released: the reply no longer waits";
  EXPECT_NE(qbx::testkit::read_file(folder_.debug_log()).find("SMS::SLOWDOWN="), std::string::npos);
}

}  // namespace
}  // namespace zelsms::test
