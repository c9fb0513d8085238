// The loader inside the installed zelsms, fetched from by the installed box program and
// by tftp-hpa.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "platform/sys/atoms.h"
#include "platform/sys/unique_fd.h"
#include "testkit/netns.h"
#include "testkit/program_folder.h"
#include "testkit/running_program.h"
#include "testkit/server_ports.h"
#include "testkit/temp_dir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using qbx::testkit::read_file;
using qbx::testkit::write_file;

// Seeded mt19937, so one seed always gives the same bytes; each char keeps the low 8 bits of a
// 32-bit draw.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

class ZelsmsTftpTest : public ::testing::Test {
 protected:
  // The ports are written to settings.dat here, before start() launches the program that reads
  // them.
  void SetUp() override {
    if (!qbx::testkit::has_ethernet_ipv4()) GTEST_SKIP() << "zelsms serves nothing without an Ethernet IPv4 address";
    folder_.apply_to_this_process();
    ports_ = qbx::testkit::ServerPorts::pick();
    write_file(folder_.path("settings.dat"), ports_.settings());
  }
  // Waits up to 10 s for each TFTP port in turn and puts the program's stderr into the failure
  // message.
  void start() {
    zelsms_ = std::make_unique<qbx::testkit::RunningProgram>(folder_, "zelsms");
    for (auto port : ports_.tftp) {
      ASSERT_TRUE(qbx::testkit::wait_for_port(zelsms_->pid(), false, port, 10s))
          << "no TFTP port " << port << "; stderr: " << zelsms_->err();
    }
  }
  // Runs a command in the work folder; its exit code.
  int run(const std::string& command) {
    // The command runs under timeout 60 with its output discarded, so a hung client fails the test
    // rather than blocking it.
    return qbx::testkit::run_command("cd '" + folder_.work().string() + "' && timeout 60 " + command +
                                     " >/dev/null 2>&1");
  }
  // The box program always targets loopback on ports_.tftp[2].
  std::string box(const std::string& args) {
    return "'" + folder_.path("box").string() + "' --server 127.0.0.1 --port " + std::to_string(ports_.tftp[2]) +
           " tftp " + args;
  }
  static bool have(const char* program) {
    return qbx::testkit::run_command(std::string("command -v ") + program + " >/dev/null 2>&1") == 0;
  }
  std::string fetched() const { return read_file(folder_.work() / "fetched"); }

  qbx::testkit::ProgramFolder folder_;
  qbx::testkit::ServerPorts ports_;
  std::unique_ptr<qbx::testkit::RunningProgram> zelsms_;
};

TEST_F(ZelsmsTftpTest, BoxAndStockClientLoadTheBootImage) {
  std::string image = random_bytes(300000, 1);
  std::string head(64, '\0');
  // At offset 4 a 20-byte version record: "ZEL QBX", 4 filler bytes, the length byte 0x14 (20) at
  // offset 11 of the record, then 8 filler bytes, so the .ver fetch returns exactly
  // image.substr(4, 20).
  head.replace(4, 20, std::string("ZEL QBX") + std::string(4, 'v') + std::string(1, '\x14') + std::string(8, 'w'));
  image.replace(0, head.size(), head);
  write_file(folder_.path("dongle.bin"), image);
  start();

  ASSERT_EQ(run(box("dongle.bin --out fetched")), 0);
  EXPECT_TRUE(fetched() == image);
  // Same image again with a negotiated block size, which must not change the bytes.
  ASSERT_EQ(run(box("dongle.bin --blksize 1428 --out fetched")), 0);
  EXPECT_TRUE(fetched() == image);
  ASSERT_EQ(run(box("dongle.bin.ver --out fetched")), 0);
  EXPECT_EQ(fetched(), image.substr(4, 20));
  // The name picture is made by the server: 4000 bytes come back, and no Computer.name file may
  // appear in the work folder or the program folder.
  ASSERT_EQ(run(box("10002000FFFFFF000000004000-box.name --out fetched")), 0);
  EXPECT_EQ(fetched().size(), 4000u);
  EXPECT_FALSE(fs::exists(folder_.work() / "Computer.name"));
  EXPECT_FALSE(fs::exists(folder_.path("Computer.name")));

  if (!have("tftp")) GTEST_SKIP() << "tftp-hpa client not installed";
  fs::remove(folder_.work() / "fetched");
  // The stock client uses ports_.tftp[0], another of the listening ports.
  ASSERT_EQ(run("tftp -m binary 127.0.0.1 " + std::to_string(ports_.tftp[0]) + " -c get dongle.bin fetched"), 0);
  EXPECT_TRUE(fetched() == image);
}

TEST_F(ZelsmsTftpTest, WritesFromTheNetworkChangeNothing) {
  if (!have("tftp")) GTEST_SKIP() << "tftp-hpa client not installed";
  write_file(folder_.path("dongle.bin"), "image");
  start();
  std::string settings = read_file(folder_.path("settings.dat"));
  std::string program = read_file(folder_.path("zelsms"));
  write_file(folder_.work() / "evil", "evil");
  std::string port = std::to_string(ports_.tftp[0]);
  for (const std::string& target :
       {std::string("dongle.bin"), std::string("settings.dat"), folder_.path("zelsms").string(), std::string("new.bin")}) {
    // Exit codes are ignored: only the files left afterwards and the running server are checked.
    run("tftp -m binary 127.0.0.1 " + port + " -c put evil " + target);
  }
  EXPECT_EQ(read_file(folder_.path("dongle.bin")), "image");
  EXPECT_EQ(read_file(folder_.path("settings.dat")), settings);
  EXPECT_TRUE(read_file(folder_.path("zelsms")) == program);
  EXPECT_FALSE(fs::exists(folder_.path("new.bin")));
  EXPECT_TRUE(zelsms_->running());
}

TEST_F(ZelsmsTftpTest, PortThatCannotBeBoundEndsTheServerWithMinusOne) {
  // Held without address reuse, the port cannot be shared.
  qbx::sys::UniqueFd holder(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(ports_.tftp[3]);
  // The socket holding the port stays open until the test ends, so zelsms cannot bind
  // ports_.tftp[3].
  ASSERT_EQ(::bind(holder.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  qbx::testkit::StartOptions options;
  // QBX_TRACE=1 makes the failing bind show up in the debug log checked below.
  options.env = {{"QBX_TRACE", "1"}};
  zelsms_ = std::make_unique<qbx::testkit::RunningProgram>(folder_, "zelsms", options);
  auto code = zelsms_->wait_exit(20s);
  ASSERT_TRUE(code.has_value());
  // The exit status is 8 bits, so -1 reads as 255.
  EXPECT_EQ(*code, 255);
  EXPECT_NE(read_file(folder_.debug_log()).find("thread_netloader:udpsock::failed[" + std::to_string(ports_.tftp[3]) + "]"),
            std::string::npos)
      << read_file(folder_.debug_log());
  // After the exit, global_find_atom must give 0 for "@ZEL_SMS@".
  EXPECT_EQ(qbx::sys::global_find_atom("@ZEL_SMS@"), 0);
}

}  // namespace
