/*
 * Runs zelsms for stream tests and plays a box against it. SetUp skips on hosts with no Ethernet
 * IPv4 address, applies the program folder to this process and picks ports. start() then writes
 * settings.dat from those ports plus any extra lines, launches zelsms and waits for its stream
 * port, so SetUp must come first. The helpers plant the box's identity record, delete every copy
 * of the box lock atom, connect a client from a chosen source address and build MPEG-2 files with
 * ffmpeg.
 */
#include "server/stream/tests/stream_server_fixture.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>
#include <thread>

#include "platform/sys/atoms.h"
#include "platform/sys/folders.h"
#include "testkit/netns.h"

namespace zelsms::test {

using namespace std::chrono_literals;

void StreamServerTest::SetUp() {
  if (!qbx::testkit::has_ethernet_ipv4()) GTEST_SKIP() << "zelsms serves nothing without an Ethernet IPv4 address";
  folder_.apply_to_this_process();
  ports_ = qbx::testkit::ServerPorts::pick();
}

void StreamServerTest::start(const std::string& extra_settings) {
  qbx::testkit::write_file(folder_.path("settings.dat"), ports_.settings() + extra_settings);
  zelsms_ = std::make_unique<qbx::testkit::RunningProgram>(folder_, "zelsms");
  // ASSERT here returns only from start(), not from the calling test; zelsms's stderr is attached
  // to show why it never listened.
  ASSERT_TRUE(qbx::testkit::wait_for_port(zelsms_->pid(), true, ports_.stream, 10s))
      << "zelsms did not listen; stderr: " << zelsms_->err();
}

// Layout: the address exactly as inet_addr returns it (network byte order) in bytes 0 to 3, then
// the six MAC bytes that spell kBoxIdentity in bytes 4 to 9.
std::string box_identity_record() {
  std::string rec(10, '\0');
  std::uint32_t addr = inet_addr("127.0.0.1");
  std::memcpy(rec.data(), &addr, 4);
  const unsigned char mac[6] = {0x00, 0x0A, 0x0B, 0xFF, 0x10, 0x01};
  std::memcpy(rec.data() + 4, mac, 6);
  return rec;
}

void StreamServerTest::plant_box_identity() { qbx::testkit::write_file(mac_store(), box_identity_record()); }

std::filesystem::path StreamServerTest::mac_store() const {
  // The test's TMPDIR is zelsms's, so the private runtime folder below it is too.
  return std::filesystem::path(qbx::sys::runtime_folder()) / "sms_mac.sto";
}

// Loops because each find keeps returning the atom while any copy remains; it ends when find
// yields a false atom.
void StreamServerTest::release_box_lock() {
  while (qbx::sys::Atom a = qbx::sys::global_find_atom(kBoxIdentity)) qbx::sys::global_delete_atom(a);
}

qbx::box::StreamClient StreamServerTest::connect(const std::string& from) {
  auto c = qbx::box::StreamClient::connect_from(from, "127.0.0.1", ports_.stream, 5000);
  EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error().message);
  return std::move(c).value();
}

void make_mpeg2(const std::string& path, int seconds, const char* bitrate) {
  std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=352x288:rate=25 -t " +
                    std::to_string(seconds) + " -c:v mpeg2video -g 12 -bf 2 -b:v " + bitrate +
                    " -an -f vob '" + path + "'";
  ASSERT_EQ(qbx::testkit::run_command(cmd), 0) << "ffmpeg failed: " << cmd;
}

}  // namespace zelsms::test
