// The loader running in this process on loopback ports of its own, against the box's
// client, raw packets and the stock clients tftp-hpa, atftp and curl.
#include "server/tftp/netloader.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "outside/standins/box/tftp_client.h"
#include "server/nameimage/name_image.h"
#include "server/tftp/tftp_packet.h"
#include "testkit/running_program.h"
#include "testkit/server_ports.h"
#include "testkit/temp_dir.h"

namespace zelsms::tftp {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

Bytes bytes(const std::string& s) { return {s.begin(), s.end()}; }

// A fixed seed gives the same image on every run.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// The opcode goes first, high byte first. Then name, mode, option and value each get a terminating
// zero byte. An empty option stops the loop before option and value are added, so a plain request
// ends after its mode.
Bytes request(std::uint16_t op, const std::string& name, const std::string& mode = "octet",
              const std::string& option = "", const std::string& value = "") {
  Bytes p{static_cast<std::uint8_t>(op >> 8), static_cast<std::uint8_t>(op)};
  for (const std::string* s : {&name, &mode, &option, &value}) {
    if (s == &option && option.empty()) break;
    p.insert(p.end(), s->begin(), s->end());
    p.push_back(0);
  }
  return p;
}
// ACK packet: opcode, then the block number high byte first.
Bytes ack(std::uint16_t block) { return {0, kOpAck, static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block)}; }
qbx::box::TftpGetOptions options(const std::string& mode, std::optional<unsigned> blksize = std::nullopt) {
  qbx::box::TftpGetOptions o;
  o.mode = mode;
  o.blksize = blksize;
  o.timeout_ms = 2000;
  return o;
}
// Returns 0 for a datagram too short to hold an opcode.
std::uint16_t op_of(const Bytes& p) { return p.size() < 2 ? 0 : static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
// Reads the second 16-bit field: the block number of DATA or ACK, and the error code of ERROR,
// which refusal relies on. A datagram too short for it gives 0xFFFF.
std::uint16_t block_of(const Bytes& p) { return p.size() < 4 ? 0xFFFF : static_cast<std::uint16_t>(p[2] << 8 | p[3]); }

// A box that speaks raw packets: requests go to the listener, replies to the transfer's port.
class RawBox {
 public:
  // No port is set, so the kernel assigns one. Binding to different 127.x.y.z addresses lets one
  // process look like several boxes to the loader.
  explicit RawBox(const char* local = "127.0.0.1") : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, local, &a.sin_addr);
    EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  void send_request(std::uint16_t port, const Bytes& p) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::sendto(fd_.get(), p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(p.size()));
  }
  void reply(const Bytes& p) {
    // transfer_ holds the sender of the last packet received, so reply goes to the transfer's own
    // port and not to the listener. Before any recv it is still all zero.
    ASSERT_EQ(::sendto(fd_.get(), p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&transfer_), sizeof transfer_),
              static_cast<ssize_t>(p.size()));
  }
  std::optional<Bytes> recv(int timeout_ms = 5000) {
    pollfd p{fd_.get(), POLLIN, 0};
    // Returns nullopt on timeout or on a poll failure, so a test can use "no answer" as a result.
    if (::poll(&p, 1, timeout_ms) != 1) return std::nullopt;
    // 70000 bytes is more than the largest UDP datagram, so no packet is cut short.
    Bytes b(70000);
    socklen_t len = sizeof transfer_;
    ssize_t n = ::recvfrom(fd_.get(), b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&transfer_), &len);
    if (n < 0) return std::nullopt;
    b.resize(static_cast<std::size_t>(n));
    return b;
  }

 private:
  qbx::sys::UniqueFd fd_;
  sockaddr_in transfer_{};
};

// A loader of its own per test, serving a temporary folder.
class LoaderTest : public ::testing::Test {
 protected:
  // Every test gets a new loader with default timings on freshly picked ports.
  void SetUp() override { port_ = start_loader(TransferTimings{}); }

  std::uint16_t start_loader(TransferTimings timings) {
    auto ports = qbx::testkit::ServerPorts::pick();
    // Lives as long as the loader thread, which never ends.
    auto* config = new NetloaderConfig{{ports.tftp[0], ports.tftp[1], 0, ports.tftp[2]}, folder(), folder(), timings};
    std::thread([config] { run_netloader(*config); }).detach();
    // Waits until both ports are bound in this process; a request sent earlier could be lost with
    // no answer.
    EXPECT_TRUE(qbx::testkit::wait_for_port(::getpid(), false, ports.tftp[0], 10s));
    EXPECT_TRUE(qbx::testkit::wait_for_port(::getpid(), false, ports.tftp[1], 10s));
    return ports.tftp[0];
  }

  // The trailing slash is part of the folder the loader is given; name_access refuses every
  // absolute name when the folder lacks it.
  std::string folder() const { return dir_.str() + "/"; }
  void put(const std::string& name, const std::string& content) { qbx::testkit::write_file(dir_.path() / name, content); }
  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

  qbx::Result<qbx::box::TftpGetResult> get(const std::string& name, qbx::box::TftpGetOptions options, std::string* out) {
    out->clear();
    // The callback appends each chunk of received data to out.
    return qbx::box::tftp_get("127.0.0.1", port_, name, options, [out](std::span<const std::uint8_t> d) {
      out->append(reinterpret_cast<const char*>(d.data()), d.size());
      return true;
    });
  }
  // The ERROR code the loader answers a request with (-1: no ERROR).
  int refusal(const Bytes& req) {
    // A new RawBox per call gives every refusal its own source port, so leftover packets from an
    // earlier call cannot be read by mistake.
    RawBox box;
    box.send_request(port_, req);
    auto p = box.recv();
    if (!p || op_of(*p) != kOpError) return -1;
    return block_of(*p);
  }

  qbx::testkit::TempDir dir_;
  std::uint16_t port_ = 0;
};

TEST_F(LoaderTest, ServesTheImageInBlocksOf512WithTheModeInCapitals) {
  std::string image = random_bytes(100000, 1);
  put("dongle.bin", image);
  RawBox box;
  // Sends the mode in capitals to show the loader compares modes without regard to case.
  box.send_request(port_, request(kOpRrq, "dongle.bin", "OCTET"));
  auto first = box.recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(op_of(*first), kOpData);
  EXPECT_EQ(block_of(*first), 1);
  // Without options, DATA carries 512 bytes after its four-byte header.
  EXPECT_EQ(first->size(), 4u + 512u);

  std::string got;
  auto r = get("dongle.bin", options("OCTET"), &got);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(r->error_code);
  EXPECT_EQ(r->block_size, 512u);
  // No option was asked for, so no OACK came.
  EXPECT_TRUE(r->oack.empty());
  EXPECT_EQ(got, image);
}

TEST_F(LoaderTest, BlockSizeOptionIsAcknowledgedInTheBoxLayoutAndDataFollowsAtOnce) {
  std::string image = random_bytes(200000, 2);  // blocks of 1428 straddle the file pieces
  put("dongle.bin", image);
  RawBox box;
  box.send_request(port_, request(kOpRrq, "dongle.bin", "octet", "blksize", "1024"));
  auto oack = box.recv();
  ASSERT_TRUE(oack);
  // The OACK names only blksize, and it has two zero bytes between the opcode and the first
  // option.
  EXPECT_EQ(*oack, bytes(std::string("\0\6\0\0blksize\0" "1024\0", 17)));
  // Block 1 follows the OACK without waiting for the ACK of block 0.
  auto data1 = box.recv();  // before any ACK
  ASSERT_TRUE(data1);
  EXPECT_EQ(op_of(*data1), kOpData);
  EXPECT_EQ(block_of(*data1), 1);
  EXPECT_EQ(data1->size(), 4u + 1024u);
  // The resent block 1 must match the first copy byte for byte.
  box.reply(ack(0));  // the box's ACK of the acknowledgement brings block 1 again
  auto again = box.recv();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *data1);

  // Another box without the option meanwhile gets 512-byte blocks.
  RawBox other("127.0.0.2");
  other.send_request(port_, request(kOpRrq, "dongle.bin"));
  auto plain = other.recv();
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->size(), 4u + 512u);

  std::string got;
  auto r = get("dongle.bin", options("octet", 1428), &got);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->block_size, 1428u);
  EXPECT_EQ(got, image);
}

TEST_F(LoaderTest, BlockSizeAfterOtherOptionsIsHonouredAndOnlyItIsAcknowledged) {
  put("dongle.bin", random_bytes(20000, 12));
  RawBox box;
  Bytes req = request(kOpRrq, "dongle.bin", "octet", "tsize", "0");
  // Options are appended after tsize. Only the blksize among them, matched in any case, changes
  // the transfer.
  for (const std::string s : {"BLKSIZE", "8192", "timeout", "3"}) {
    req.insert(req.end(), s.begin(), s.end());
    req.push_back(0);
  }
  box.send_request(port_, req);
  auto oack = box.recv();
  ASSERT_TRUE(oack);
  EXPECT_EQ(*oack, bytes(std::string("\0\6\0\0blksize\0" "8192\0", 17)));
  auto data1 = box.recv();
  ASSERT_TRUE(data1);
  EXPECT_EQ(block_of(*data1), 1);
  EXPECT_EQ(data1->size(), 4u + 8192u);
}

// Valid block sizes run from 8 to 65464. A value outside that range, not a number or empty gets
// plain 512-byte DATA and no OACK.
TEST_F(LoaderTest, BlockSizeOutsideTheRfcRangeIsIgnored) {
  put("big.bin", random_bytes(70000, 3));
  int n = 0;
  for (const char* value : {"7", "0", "65465", "65535", "999999", "x", ""}) {
    // Each from an address of its own: silent transfers count against their source.
    RawBox box(("127.0.2." + std::to_string(++n)).c_str());
    box.send_request(port_, request(kOpRrq, "big.bin", "octet", "blksize", value));
    auto p = box.recv();
    ASSERT_TRUE(p) << value;
    EXPECT_EQ(op_of(*p), kOpData) << value;
    EXPECT_EQ(p->size(), 4u + 512u) << value;
  }
  RawBox box;
  // The upper bound itself is accepted, giving DATA packets of 4 + 65464 bytes.
  box.send_request(port_, request(kOpRrq, "big.bin", "octet", "blksize", "65464"));
  auto oack = box.recv();
  ASSERT_TRUE(oack);
  EXPECT_EQ(op_of(*oack), kOpOack);
  auto data = box.recv();
  ASSERT_TRUE(data);
  EXPECT_EQ(data->size(), 4u + 65464u);
}

// Three full 512-byte blocks need a fourth, empty block to mark the end. Subtracting repeats
// leaves exactly 4 distinct DATA packets.
TEST_F(LoaderTest, ExactMultipleOfTheBlockSizeEndsWithAnEmptyBlock) {
  std::string image = random_bytes(3 * 512, 4);
  put("dongle.bin", image);
  std::string got;
  auto r = get("dongle.bin", {}, &got);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(got, image);
  EXPECT_EQ(r->last_block_bytes, 0u);
  EXPECT_EQ(r->data_packets - r->repeats, 4u);
}

TEST_F(LoaderTest, BlockNumbersWrapAndStillMeetTheirAcks) {
  // 8-byte blocks: 70,000 blocks pass 32767 and 65535.
  std::string image = random_bytes(70000 * 8 + 3, 5);
  put("wrap.bin", image);
  std::string got;
  auto r = get("wrap.bin", options("octet", 8), &got);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->block_size, 8u);
  EXPECT_EQ(got.size(), image.size());
  EXPECT_TRUE(got == image);
}

TEST_F(LoaderTest, NetasciiConvertsLineEnds) {
  put("text.txt", "one\ntwo\rthree\n");
  std::string got;
  auto r = get("text.txt", options("netascii"), &got);
  ASSERT_TRUE(r) << r.error().message;
  // The box's client hands over the wire bytes unconverted: every LF becomes CR LF and the bare CR
  // becomes CR NUL, 17 bytes in all.
  EXPECT_EQ(got, std::string("one\r\ntwo\r\0three\r\n", 17));
}

TEST_F(LoaderTest, RefusedRequests) {
  put("dongle.bin", "image");
  fs::create_directory(dir_.path() / "sub");
  put("sub/inner.bin", "inner");
  struct Case {
    Bytes req;
    int code;
  };
  // Leaving the folder or asking for WRQ gives an access violation. A missing file, a folder or an
  // overlong name gives not-found. An unknown mode gives an illegal-operation error.
  const Case cases[] = {
      {request(kOpRrq, "../x"), kErrAccess},
      {request(kOpRrq, "a/../b"), kErrAccess},
      {request(kOpRrq, "..\\dongle.bin"), kErrAccess},
      {request(kOpRrq, "sub/.."), kErrAccess},
      {request(kOpRrq, "/etc/passwd"), kErrAccess},
      {request(kOpRrq, folder() + "../etc/passwd"), kErrAccess},
      {request(kOpRrq, "missing.bin"), kErrNotFound},
      {request(kOpRrq, "sub"), kErrNotFound},
      {request(kOpRrq, folder() + "missing.bin"), kErrNotFound},
      {request(kOpRrq, std::string(300, 'n')), kErrNotFound},
      {request(kOpRrq, "dongle.bin", "mail"), kErrIllegal},
      {request(kOpWrq, "dongle.bin"), kErrAccess},
      {request(kOpWrq, folder() + "dongle.bin"), kErrAccess},
      {request(kOpWrq, "new.bin", "netascii"), kErrAccess},
      {request(kOpWrq, "dongle.bin.ver"), kErrAccess},
  };
  for (const auto& c : cases) {
    // The message shows the request without its two opcode bytes.
    EXPECT_EQ(refusal(c.req), c.code) << std::string(c.req.begin() + 2, c.req.end());
  }
  // A link out of the folder, or to a FIFO, is refused without opening what it names.
  fs::create_symlink("/etc/passwd", dir_.path() / "lnk");
  fs::create_directory_symlink("/etc", dir_.path() / "etc");
  EXPECT_EQ(refusal(request(kOpRrq, "lnk")), kErrAccess);
  EXPECT_EQ(refusal(request(kOpRrq, "etc/passwd")), kErrAccess);
  EXPECT_EQ(refusal(request(kOpRrq, folder() + "lnk")), kErrAccess);
  // The boxes' work folders hold their settings and listings of the PC's media: however
  // they are named, nothing in them is served.
  fs::create_directories(dir_.path() / "Users/00-0A-0B-FF-10-01");
  put("Users/00-0A-0B-FF-10-01/ConfigurationSet.xml", "<ConfigurationSet/>");
  // Each way in goes to the same settings file: directly, with "./" and a doubled slash, through a
  // link named in other capitals, through a file link, and by absolute path.
  fs::create_symlink("Users/00-0A-0B-FF-10-01/ConfigurationSet.xml", dir_.path() / "settings.lnk");
  fs::create_directory_symlink("Users", dir_.path() / "USERS");
  const std::string settings = "00-0A-0B-FF-10-01/ConfigurationSet.xml";
  for (const std::string& name : {"Users/" + settings, "./Users//" + settings, "USERS/" + settings,
                                  std::string("settings.lnk"), folder() + "Users/" + settings}) {
    EXPECT_EQ(refusal(request(kOpRrq, name)), kErrAccess) << name;
  }
  // Nothing was written or emptied.
  EXPECT_EQ(qbx::testkit::read_file(path("dongle.bin")), "image");
  EXPECT_FALSE(fs::exists(path("new.bin")));
  EXPECT_FALSE(fs::exists(path("dongle.bin.ver")));
  // An absolute name inside the folder is served; so is a name in a subfolder.
  std::string got;
  // An absolute name that starts with the folder is served like a relative one.
  ASSERT_TRUE(get(folder() + "dongle.bin", {}, &got));
  EXPECT_EQ(got, "image");
  ASSERT_TRUE(get("sub/inner.bin", {}, &got));
  EXPECT_EQ(got, "inner");
  // A link that stays inside the folder is served.
  fs::create_symlink("sub/inner.bin", dir_.path() / "inner.lnk");
  ASSERT_TRUE(get("inner.lnk", {}, &got));
  EXPECT_EQ(got, "inner");
}

TEST_F(LoaderTest, ErrorTextOnTheWire) {
  RawBox box;
  box.send_request(port_, request(kOpRrq, "x", "mail"));
  auto p = box.recv();
  ASSERT_TRUE(p);
  // ERROR, code 4, its text and a closing zero byte: 27 bytes.
  EXPECT_EQ(*p, bytes(std::string("\0\5\0\4Illegal TFTP operation\0", 27)));
}

TEST_F(LoaderTest, OtherOpcodesAndEmptyDatagramsGetNoAnswer) {
  RawBox box;
  box.send_request(port_, Bytes{0, kOpData, 0, 1, 'x'});
  box.send_request(port_, Bytes{0, kOpAck, 0, 0});
  box.send_request(port_, Bytes{1});
  // Waits half a second. DATA, ACK and a one-byte datagram sent to the listener get no reply at
  // all.
  EXPECT_FALSE(box.recv(500));
  // The loader goes on serving.
  put("dongle.bin", "ok");
  std::string got;
  ASSERT_TRUE(get("dongle.bin", {}, &got));
  EXPECT_EQ(got, "ok");
}

TEST_F(LoaderTest, LargestRequestIsTakenWithoutOverflow) {
  // The largest IPv4 datagram: a name too long for any path, then one without a mode.
  Bytes req = request(kOpRrq, std::string(65507 - 2 - 7, 'a'));
  ASSERT_EQ(req.size(), 65507u);
  EXPECT_EQ(refusal(req), kErrNotFound);
  // The resize keeps the size. Overwriting the zero that ends the name makes "octet" part of the
  // name, so the mode field is empty and the request is illegal.
  req.resize(65507, 'a');
  req[65507 - 7] = 'a';
  EXPECT_EQ(refusal(req), kErrIllegal);
}

// Image with two version records in its first 512 bytes.
std::string image_with_versions() {
  // The fill byte is never '|', and neither is any byte of the records, so the test can split the
  // string at its first '|'.
  std::string image(4096, '\x55');
  // Each record starts with "ZEL QBX", is padded with fill to len bytes, has len written into one
  // of its bytes, and is copied into the image at position at.
  auto place = [&](std::size_t at, std::uint8_t len, char fill) {
    std::string r = "ZEL QBX";
    r.resize(len, fill);
    r[11] = static_cast<char>(len);
    image.replace(at, len, r);
    return r;
  };
  // Returns the two records in image order, then '|', then the image with the records placed in
  // it.
  return place(16, 24, 'a') + place(200, 32, 'b') + "|" + image;
}

TEST_F(LoaderTest, VersionFileIsMadeFromTheImageInMemory) {
  std::string layout = image_with_versions();
  std::string records = layout.substr(0, layout.find('|'));
  put("dongle.bin", layout.substr(layout.find('|') + 1));
  // Lists the served folder and the working directory, so the test can show that making the
  // version file wrote nothing to either.
  auto listing = [&] {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path())) names.insert(e.path().filename());
    for (const auto& e : fs::directory_iterator(fs::current_path())) names.insert("cwd/" + e.path().filename().string());
    return names;
  };
  auto before = listing();
  std::string got;
  auto r = get("dongle.bin.ver", {}, &got);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(r->error_code);
  EXPECT_EQ(got, records);
  EXPECT_EQ(listing(), before);
  // An image without version records, and an empty one, give an empty file.
  for (std::string image : {std::string(600, 'x'), std::string()}) {
    put("plain.bin", image);
    r = get("plain.bin.ver", {}, &got);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_FALSE(r->error_code);
    EXPECT_EQ(got, "");
  }
  // Only bare names are virtual; without the image there is nothing to make.
  EXPECT_EQ(refusal(request(kOpRrq, "sub/dongle.bin.ver")), kErrNotFound);
  EXPECT_EQ(refusal(request(kOpRrq, "other.bin.ver")), kErrNotFound);
}

TEST_F(LoaderTest, NameImageIsServedUnderTheRequestedName) {
  // The digits at the head of the name match the arguments later given to render_name_image; the
  // whole name is at least 32 characters.
  const std::string name = std::string("100020") + "00FFFFFF" + "00000000" + "4000" + "box-01.name";
  ASSERT_GE(name.size(), 32u);
  std::string got;
  auto r = get(name, {}, &got);
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_FALSE(r->error_code) << r->error_text;
  auto want = render_name_image(folder(), 100, 20, 0x00FFFFFF, 0, 4000);
  EXPECT_EQ(got, std::string(want.begin(), want.end()));
  ASSERT_EQ(got.size(), 4000u);
  // 4000 bytes in 20 rows makes each row 200 bytes long; the first byte of every row is checked.
  for (int row = 0; row < 20; ++row) EXPECT_EQ(static_cast<std::uint8_t>(got[row * 200]), 16) << row;
  // The picture is made in memory and served; no file is left in the folder or the working
  // directory.
  EXPECT_FALSE(fs::exists(path("Computer.name")));
  EXPECT_FALSE(fs::exists(fs::current_path() / "Computer.name"));
  // 31 characters: no picture, looked up like any other name.
  EXPECT_EQ(refusal(request(kOpRrq, name.substr(0, 20) + "abcdef.name")), kErrNotFound);
}

// The box acknowledges block 1 and then falls silent.
class SilentBoxTest : public LoaderTest {
 protected:
  // Short 100 ms time-outs keep the resend tests fast.
  void SetUp() override { port_ = start_loader(TransferTimings{kTimeoutMs, 1000, kMaxTimeouts}); }
  static constexpr int kTimeoutMs = 100;
};

TEST_F(SilentBoxTest, BlockIsSent26TimesOneTimeOutApart) {
  put("dongle.bin", random_bytes(2000, 6));
  RawBox box;
  box.send_request(port_, request(kOpRrq, "dongle.bin"));
  auto first = box.recv();
  ASSERT_TRUE(first);
  box.reply(ack(1));
  const auto acked = Clock::now();
  std::vector<Clock::time_point> sends;
  for (;;) {
    // Waits ten time-outs so the loop ends only after the loader has clearly given up.
    auto p = box.recv(kTimeoutMs * 10);
    if (!p) break;
    ASSERT_EQ(block_of(*p), 2);
    sends.push_back(Clock::now());
    // Stops a loader that never gives up from looping forever.
    ASSERT_LT(sends.size(), 40u);
  }
  ASSERT_EQ(sends.size(), 26u);
  // Measured from our own ACK: a late read here can only make the span longer, never
  // hide resends that came too early.
  EXPECT_GE(sends.back() - acked, std::chrono::milliseconds(25 * kTimeoutMs * 9 / 10));
}

TEST_F(SilentBoxTest, TransfersBeyondTheLimitAreRefusedUntilOthersEnd) {
  // Time-outs long enough that no transfer ends while the requests are still coming.
  constexpr int kSlowMs = 500;
  // Starts a second, slower loader; the one from SetUp keeps running on its own ports.
  port_ = start_loader(TransferTimings{kSlowMs, 1000, kMaxTimeouts});
  put("dongle.bin", random_bytes(2000, 7));
  // One source at a time per address: the limit of all transfers.
  std::vector<std::unique_ptr<RawBox>> boxes;
  // Each box has its own address, so the limit per source never applies and only the limit on all
  // transfers can refuse a request.
  for (int i = 0; i < kMaxTransfers + 16; ++i) {
    std::string local = "127.0.1." + std::to_string(i + 1);
    boxes.push_back(std::make_unique<RawBox>(local.c_str()));
    boxes.back()->send_request(port_, request(kOpRrq, "dongle.bin"));
  }
  int served = 0, refused = 0;
  for (auto& b : boxes) {
    auto p = b->recv(2000);  // every request is answered, data or error
    served += p && op_of(*p) == kOpData ? 1 : 0;
    refused += p && op_of(*p) == kOpError ? 1 : 0;
  }
  EXPECT_EQ(served, kMaxTransfers);
  EXPECT_EQ(refused, 16);
  // The silent boxes never acknowledge block 1: their transfers give up after 4 sends;
  // then a box is served again.
  std::this_thread::sleep_for(std::chrono::milliseconds(kSlowMs * 6));
  RawBox late;
  late.send_request(port_, request(kOpRrq, "dongle.bin"));
  auto p = late.recv(2000);
  ASSERT_TRUE(p);
  EXPECT_EQ(op_of(*p), kOpData);
}

TEST_F(SilentBoxTest, ManySilentRequestsFromOneAddressLeaveOtherBoxesServed) {
  constexpr int kSlowMs = 500;  // no transfer ends while the requests are still coming
  // Starts a slower loader of its own, as in the test above.
  port_ = start_loader(TransferTimings{kSlowMs, 1000, kMaxTimeouts});
  put("dongle.bin", random_bytes(2000, 8));
  std::vector<std::unique_ptr<RawBox>> silent;
  int data = 0, error = 0;
  for (int i = 0; i < 64; ++i) {
    silent.push_back(std::make_unique<RawBox>("127.0.0.2"));
    silent.back()->send_request(port_, request(kOpRrq, "dongle.bin"));
  }
  for (auto& b : silent) {
    auto p = b->recv(2000);  // every request is answered, data or error
    data += p && op_of(*p) == kOpData ? 1 : 0;
    error += p && op_of(*p) == kOpError ? 1 : 0;
  }
  EXPECT_EQ(data, kMaxTransfersPerSource);
  EXPECT_EQ(error, 64 - kMaxTransfersPerSource);
  std::string got;
  ASSERT_TRUE(get("dongle.bin", options("octet"), &got));
  EXPECT_EQ(got.size(), 2000u);
  // An unacknowledged first block goes out 4 times, one time-out apart.
  int sends = 1;
  while (silent[0]->recv(kSlowMs * 3)) ++sends;
  EXPECT_EQ(sends, kMaxFirstBlockTimeouts + 1);
}

// Stock clients, each fetching an image without options, and with options in the order
// they send them.
class StockClientTest : public LoaderTest {
 protected:
  static bool have(const char* program) {
    // Uses the shell's "command -v"; a zero exit status means the program is on the PATH.
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
  }
  // The fetched file; log (when given) receives what the client wrote.
  std::string run_get(const std::string& command, std::string* log = nullptr) {
    std::string out = path("fetched");
    std::string log_path = path("client.log");
    fs::remove(out);
    // The client runs inside the folder, so its "fetched" file lands there. timeout stops a hung
    // client after 60 seconds, and all its output goes to the log.
    std::string cmd = "cd " + dir_.str() + " && timeout 60 " + command + " >" + log_path + " 2>&1";
    int rc = std::system(cmd.c_str());
    EXPECT_EQ(rc, 0) << command;
    if (log) *log = qbx::testkit::read_file(log_path);
    // Returns "<nothing>" when no file was made, so the comparison fails and shows that.
    return fs::exists(out) ? qbx::testkit::read_file(out) : std::string("<nothing>");
  }
  std::string port() const { return std::to_string(port_); }
};

TEST_F(StockClientTest, TftpHpa) {
  if (!have("tftp")) GTEST_SKIP() << "tftp-hpa client not installed";
  // 4096 is an exact multiple of 512, so the transfer ends with an empty block; size 0 sends only
  // that empty block.
  for (std::size_t size : {100000u, 4096u, 0u}) {
    std::string image = random_bytes(size, 7);
    put("dongle.bin", image);
    EXPECT_TRUE(run_get("tftp -m binary 127.0.0.1 " + port() + " -c get dongle.bin fetched") == image) << size;
  }
  put("text.txt", "one\ntwo\rthree\n");
  // In ascii mode tftp-hpa decodes netascii, so the file must match the original line ends
  // exactly.
  EXPECT_EQ(run_get("tftp -m ascii 127.0.0.1 " + port() + " -c get text.txt fetched"), "one\ntwo\rthree\n");
}

TEST_F(StockClientTest, Atftp) {
  if (!have("atftp")) GTEST_SKIP() << "atftp not installed";
  std::string image = random_bytes(100000, 8);
  put("dongle.bin", image);
  EXPECT_TRUE(run_get("atftp -g -r dongle.bin -l fetched 127.0.0.1 " + port()) == image);
}

TEST_F(StockClientTest, AtftpGetsItsBlockSizeAfterTsize) {
  if (!have("atftp")) GTEST_SKIP() << "atftp not installed";
  std::string image = random_bytes(100000, 10);
  put("dongle.bin", image);
  for (unsigned blksize : {1428u, 8192u}) {
    std::string log;
    std::string got = run_get("atftp --trace --option 'tsize 0' --option 'blksize " + std::to_string(blksize) +
                                  "' -g -r dongle.bin -l fetched 127.0.0.1 " + port(),
                              &log);
    EXPECT_TRUE(got == image) << blksize;
    // The trace must show the options sent, the blksize returned in the OACK and a first block of
    // that size.
    EXPECT_NE(log.find("<tsize: 0, blksize: " + std::to_string(blksize) + ">"), std::string::npos) << log;
    EXPECT_NE(log.find("received OACK <blksize: " + std::to_string(blksize) + ","), std::string::npos) << log;
    EXPECT_NE(log.find("<block: 1, size " + std::to_string(blksize) + ">"), std::string::npos) << log;
  }
}

TEST_F(StockClientTest, Curl) {
  if (!have("curl")) GTEST_SKIP() << "curl not installed";
  std::string image = random_bytes(100000, 9);
  put("dongle.bin", image);
  EXPECT_TRUE(run_get("curl -sS --tftp-no-options -o fetched tftp://127.0.0.1:" + port() + "/dongle.bin") == image);
  // A refusal reaches curl as a failure.
  std::string cmd = "timeout 60 curl -sS --tftp-no-options -o /dev/null tftp://127.0.0.1:" + port() + "/missing.bin >/dev/null 2>&1";
  EXPECT_NE(std::system(cmd.c_str()), 0);
}

TEST_F(StockClientTest, CurlGetsItsBlockSizeAfterTsize) {
  if (!have("curl")) GTEST_SKIP() << "curl not installed";
  std::string image = random_bytes(100000, 11);
  put("dongle.bin", image);
  for (unsigned blksize : {1428u, 8192u}) {
    // curl asks "tsize" first and "blksize" after it.
    std::string log;
    std::string got = run_get("curl -v --tftp-blksize " + std::to_string(blksize) + " -o fetched tftp://127.0.0.1:" +
                                  port() + "/dongle.bin",
                              &log);
    EXPECT_TRUE(got == image) << blksize;
    const std::string b = std::to_string(blksize);
    EXPECT_NE(log.find("blksize parsed from OACK (" + b + ") requested (" + b + ")"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace zelsms::tftp
