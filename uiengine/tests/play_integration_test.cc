// A play request from the page reaches the box, which reads the file from zelsms: the
// engine in this program with a scripted browser, the installed zelsms and box programs,
// one atom table for all three.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "common/tcp/utility_tcp.h"
#include "testkit/fake_browser.h"
#include "platform/net/handover_record.h"
#include "platform/net/socket_handover.h"
#include "platform/sys/folders.h"
#include "testkit/media_tools.h"
#include "testkit/netns.h"
#include "testkit/program_folder.h"
#include "testkit/running_program.h"
#include "testkit/server_ports.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"
#include "uiengine/quorvale_dll_main.h"

namespace qbx::uiengine {
namespace {

using namespace std::chrono_literals;
using common::CUtilityTcp;

constexpr char kIdentity[] = "00-0A-0B-FF-10-01";  // zelsms's name for the box on 127.0.0.1

int HandOver(int listener) {
  int sock = CUtilityTcp::TcpAccept(listener);
  if (sock < 0) return -1;
  auto channel = net::make_handover_channel();
  auto record = net::handover::describe_socket(sock, static_cast<std::uint32_t>(::getpid()));
  if (!channel || !record) return -1;
  auto bytes = net::handover::encode(*record);
  if (!bytes || !net::send_socket(channel->parent.get(), *bytes, sock)) return -1;
  ::close(sock);
  return channel->child.release();
}

// "STREAM n 0 crc" of the file's tail: the box seeks to 0 first, which the server rounds
// to the first picture.
bool StreamedFromStart(const std::string& out, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (std::size_t at = out.find("STREAM "); at != std::string::npos; at = out.find("STREAM ", at + 1)) {
    unsigned long n = 0, crc = 0;
    if (std::sscanf(out.c_str() + at, "STREAM %lu 0 %lx", &n, &crc) != 2) continue;
    if (n > bytes.size() || n + 2048 < bytes.size()) continue;
    if (crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data() + bytes.size() - n),
              static_cast<uInt>(n)) == crc)
      return true;
  }
  return false;
}

testkit::StartOptions Args(std::vector<std::string> args) {
  testkit::StartOptions o;
  o.args = std::move(args);
  return o;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(PlayThroughTheBox, TheBoxReadsThePlayedClipFromZelsms) {
  if (!testkit::has_ethernet_ipv4()) GTEST_SKIP() << "zelsms serves nothing without an Ethernet IPv4 address";
  testkit::ProgramFolder folder;
  folder.apply_to_this_process();
  // zelsms knows the box on 127.0.0.1 by its identity, as after a registration.
  std::string rec(10, '\0');
  std::uint32_t addr = inet_addr("127.0.0.1");
  std::memcpy(rec.data(), &addr, 4);
  const unsigned char mac[6] = {0x00, 0x0A, 0x0B, 0xFF, 0x10, 0x01};
  std::memcpy(rec.data() + 4, mac, 6);
  std::filesystem::create_directories(folder.tmp());
  testkit::write_file(std::filesystem::path(sys::runtime_folder()) / "sms_mac.sto", rec);
  auto ports = testkit::ServerPorts::pick();
  testkit::write_file(folder.path("settings.dat"), ports.settings());
  testkit::RunningProgram zelsms(folder, "zelsms");
  ASSERT_TRUE(testkit::wait_for_port(zelsms.pid(), true, ports.stream, 10s)) << zelsms.err();

  const std::string clip = (folder.work() / "clip.mpg").string();
  std::filesystem::create_directories(folder.work());
  ASSERT_TRUE(testkit::make_mpeg2_clip(clip, 2));

  int listener = CUtilityTcp::TcpListen(0);
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
  testkit::RunningProgram box(folder, "box",
                              Args({"--server", "127.0.0.1", "--port", std::to_string(ntohs(sa.sin_port)), "ui",
                                    "--no-request", "--seconds", "20", "--stream-port", std::to_string(ports.stream)}));

  const auto work = folder.work() / "Users" / kIdentity;
  std::filesystem::create_directories(work / "Temp");
  auto* view = new browser::fake::View;
  auto* window = new browser::fake::HostWindow("ThunderRT6FormDC", "QuorvaleForm");
  {
    CQuorvaleDLLMain engine;
    ASSERT_EQ(engine.Initialize(view, 0, window, work.string(), HandOver(listener)), 1);
    engine.SetContinueFlag(0);
    ASSERT_EQ(engine.SendCommand(kCommandPlay, clip), 1);
    auto atoms = [&] {
      testkit::RunningProgram list(folder, "qbxatom", Args({"list"}));
      list.wait_exit(5s);
      return list.out();
    };
    EXPECT_TRUE(Contains(atoms(), std::string("KK-") + kIdentity + "\t")) << atoms();
    EXPECT_TRUE(testkit::wait_until(
        [&] { return StreamedFromStart(box.out(), clip) && Contains(box.out(), "ACK 1 0 0"); }, 15s))
        << box.out();
    EXPECT_TRUE(Contains(box.out(), "FILE 1 1 " + clip)) << box.out();
    // The box lock of the play holds the box's reads back until the video has started:
    // the engine lets the box go at the third acknowledge (the play's, then the menu's).
    std::string log;
    testkit::wait_until(
        [&] { return Contains(log = testkit::read_file(folder.debug_log()), "---RELEASE LOCK*"); }, 15s);
    const auto applied = log.find("APPLY LOCK#1"), started = log.find("---SHOWMENU"),
               released = log.find("---RELEASE LOCK*");
    EXPECT_NE(released, std::string::npos) << log;
    EXPECT_TRUE(applied < started && started < released) << log;
    EXPECT_FALSE(Contains(atoms(), std::string("\n") + kIdentity + "\t")) << atoms();
    engine.Release();
  }
  view->Release();
  window->Release();
  ::close(listener);
}

}  // namespace
}  // namespace qbx::uiengine
