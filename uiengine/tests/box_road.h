#pragma once
// The whole road from a box to the pages, shared by the tests that drive it: QbxStart in a
// network namespace of the test's own, the box on another behind a veth pair, and the
// debug log the broker and its UI host write.
#include <gtest/gtest.h>
#include <zlib.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/byte_order.h"
#include "testkit/netns.h"
#include "testkit/program_folder.h"
#include "testkit/running_program.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"

namespace qbx::uiengine::road {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// "SIZE 0 CRC32" as the box prints a file it read whole.
inline std::string Crc(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  char text[16];
  std::snprintf(text, sizeof text, "%08lx",
                crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  return std::to_string(bytes.size()) + " 0 " + text;
}

// The pixels of the box's PNG (8-bit RGB, unfiltered rows, as the box writes it).
inline std::vector<std::uint8_t> ReadShot(const std::string& path, int width, int height) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> png((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::uint8_t> idat;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    std::uint32_t n = base::get_be32(&png[at]);
    if (at + 12 + n > png.size()) break;
    if (std::string(png.begin() + at + 4, png.begin() + at + 8) == "IDAT") {
      idat.insert(idat.end(), png.begin() + at + 8, png.begin() + at + 8 + n);
    }
    at += 12 + n;
  }
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(width * 3 + 1) * height);
  uLongf got = raw.size();
  if (uncompress(raw.data(), &got, idat.data(), idat.size()) != Z_OK || got != raw.size()) return {};
  std::vector<std::uint8_t> rgb;
  for (int y = 0; y < height; ++y) {
    auto row = raw.begin() + static_cast<std::ptrdiff_t>(y) * (width * 3 + 1) + 1;
    rgb.insert(rgb.end(), row, row + width * 3);
  }
  return rgb;
}

// True when the box's output holds "STREAM n 0 crc" for the file as the box plays it: it
// seeks to 0 first, which the server rounds to the first picture of an MPEG file, so the
// stream is the file's tail from there (a pack header or two fewer).
inline bool StreamedFromStart(const std::string& out, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::regex line(R"(STREAM (\d+) 0 ([0-9a-f]{8}))");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it) {
    const std::size_t n = std::stoul((*it)[1]);
    if (n > bytes.size() || n + 2048 < bytes.size()) continue;
    char text[16];
    std::snprintf(text, sizeof text, "%08lx",
                  crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data() + bytes.size() - n),
                        static_cast<uInt>(n)));
    if ((*it)[2] == text) return true;
  }
  return false;
}

// How many pixels of the pages' pop-up's left border (x 110 and 111, from y 200 down) are
// its yellow.
inline int PopupBorderPixels(const std::vector<std::uint8_t>& rgb) {
  int n = 0;
  for (int y = 200; y < 260; ++y)
    for (int x = 110; x < 112; ++x) {
      const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * 720 + x) * 3];
      n += p[0] > 180 && p[1] > 150 && p[2] < 130;
    }
  return n;
}

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A broker with its own network; the box's network is joined to it by a veth pair on
// 10.213.SUBNET.0/24.
class BoxRoadTest : public ::testing::Test {
 protected:
  BoxRoadTest(const std::string& name, int subnet)
      : ns_(name), box_ns_(name + "box"), prefix_(name.substr(0, 2)), subnet_("10.213." + std::to_string(subnet) + ".") {}

  void SetUp() override {
    if (!testkit::is_root()) GTEST_SKIP() << "needs root for network namespaces of its own";
    std::filesystem::create_directories(folder_.work());
    ns_.loopback_up();
  }
  void TearDown() override {
    if (broker_) {
      broker_->kill(SIGTERM);
      broker_->wait_exit(20s);
    }
    // A host that outlives its broker must not outlive the test.
    const std::string log = Log();
    const std::regex host_pid("QbxMedia: pid (\\d+) ");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), host_pid); it != std::sregex_iterator(); ++it) {
      ::kill(static_cast<pid_t>(std::stol((*it)[1])), SIGKILL);
    }
  }
  std::string Log() const { return testkit::read_file(folder_.debug_log()); }
  std::string ServerAddress() const { return subnet_ + "1"; }
  // The box on a network of its own: the broker reads its MAC from the neighbour table.
  void JoinNetworks() {
    const std::string tag = std::to_string(::getpid() % 100000);
    testkit::veth_pair(&ns_, prefix_ + "p" + tag, subnet_ + "1/24", &box_ns_, prefix_ + "b" + tag, subnet_ + "2/24");
  }
  void StartBroker() {
    JoinNetworks();
    testkit::StartOptions o;
    o.netns = ns_.name();
    broker_ = std::make_unique<testkit::RunningProgram>(folder_, "QbxStart", o);
    ASSERT_TRUE(testkit::wait_for_port(broker_->pid(), true, 5906, 15s)) << broker_->err();
  }
  std::unique_ptr<testkit::RunningProgram> Box(std::vector<std::string> args, const testkit::NetNs& ns,
                                               const std::string& server) {
    testkit::StartOptions o;
    o.netns = ns.name();
    o.args = {"--server", server, "ui"};
    o.args.insert(o.args.end(), args.begin(), args.end());
    return std::make_unique<testkit::RunningProgram>(folder_, "box", o);
  }
  std::unique_ptr<testkit::RunningProgram> Box(std::vector<std::string> args) {
    return Box(std::move(args), box_ns_, ServerAddress());
  }

  testkit::ProgramFolder folder_;
  testkit::NetNs ns_;
  testkit::NetNs box_ns_;
  std::unique_ptr<testkit::RunningProgram> broker_;

 private:
  std::string prefix_;
  std::string subnet_;
};

}  // namespace qbx::uiengine::road
