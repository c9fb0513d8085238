/*
 * Tests receive_file and send_file over a connected datagram pair, with the test thread sending
 * hand-built DATA, ACK and ERROR packets as the box. Most tests set the server end's time-outs,
 * run the transfer on a second thread through std::async, and check each reply byte for byte
 * before collecting the TransferEnd result. They cover netascii conversion across block edges, a
 * final empty block, repeated and stray ACKs, and file failures that go out as ERROR packets. They
 * also check that an ERROR from the box ends the transfer.
 */
#include "server/tftp/transfer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testkit/temp_dir.h"

namespace zelsms::tftp {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

Bytes bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Opcode as the two bytes 0 and kOpData, then the block number big-endian: block 258 gives the
// bytes 1, 2.
Bytes data_packet(std::uint16_t block, const std::string& payload) {
  Bytes p{0, kOpData, static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block)};
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}
// Same four-byte layout as a DATA header with the ACK opcode and no payload.
Bytes ack_packet(std::uint16_t block) {
  return {0, kOpAck, static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block)};
}

// A connected datagram pair: the transfer on one end, the test playing the box on the other.
class TransferTest : public ::testing::Test {
 protected:
  // SOCK_DGRAM keeps message boundaries, so each send() arrives as exactly one packet; fds[0] is
  // the transfer's end and fds[1] the box's. The buffers are made fresh for each test.
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds), 0);
    server_.reset(fds[0]);
    box_.reset(fds[1]);
    buffers_ = std::make_unique<TransferBuffers>();
  }

  void send(const Bytes& p) { ASSERT_EQ(::send(box_.get(), p.data(), p.size(), 0), static_cast<ssize_t>(p.size())); }
  // nullopt on time-out or failure, which lets a test assert that nothing was sent (recv(300));
  // the 70000-byte buffer holds any datagram up to kMaxDatagram whole.
  std::optional<Bytes> recv(int timeout_ms = 5000) {
    pollfd p{box_.get(), POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) != 1) return std::nullopt;
    Bytes b(70000);
    ssize_t n = ::recv(box_.get(), b.data(), b.size(), 0);
    if (n < 0) return std::nullopt;
    b.resize(static_cast<std::size_t>(n));
    return b;
  }

  qbx::sys::UniqueFd server_, box_;
  std::unique_ptr<TransferBuffers> buffers_;
  TransferTimings timings_{500, 1000, 25};
};

TEST_F(TransferTest, NetasciiWriteCountsTheBytesItConverted) {
  // Each block of 8 holds CR LF pairs, so fewer bytes reach the file than came; the block
  // is still complete. The second pair is split across blocks 2 and 3.
  qbx::testkit::TempDir dir;
  auto path = dir.path() / "out";
  qbx::sys::UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  ASSERT_TRUE(out.valid());
  ASSERT_TRUE(set_transfer_timeouts(server_.get(), timings_));
  auto done = std::async(std::launch::async, [&] {
    return receive_file(server_.get(), out.get(), TransferMode::kNetascii, 8, timings_, *buffers_);
  });
  // Block 3 has 5 of 8 bytes, so it is the last; "\r\0" is netascii for a bare CR, and the CR that
  // ends block 2 is only resolved by the LF that opens block 3.
  const std::string blocks[] = {"ab\r\ncd\r\n", "1234567\r", std::string("\ne\r\0f", 5)};
  // The write opens with ACK 0, before any DATA arrives.
  EXPECT_EQ(recv(), ack_packet(0));
  for (std::uint16_t i = 0; i < 3; ++i) {
    send(data_packet(static_cast<std::uint16_t>(i + 1), blocks[i]));
    EXPECT_EQ(recv(), ack_packet(static_cast<std::uint16_t>(i + 1)));
  }
  EXPECT_EQ(done.get(), TransferEnd::kDone);
  EXPECT_EQ(qbx::testkit::read_file(path), "ab\ncd\n1234567\ne\rf");
}

TEST_F(TransferTest, WriteOfExactBlocksEndsWithAnEmptyOne) {
  qbx::testkit::TempDir dir;
  auto path = dir.path() / "out";
  qbx::sys::UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  ASSERT_TRUE(set_transfer_timeouts(server_.get(), timings_));
  auto done = std::async(std::launch::async, [&] {
    return receive_file(server_.get(), out.get(), TransferMode::kOctet, 8, timings_, *buffers_);
  });
  EXPECT_EQ(recv(), ack_packet(0));
  send(data_packet(1, "abcdefgh"));
  EXPECT_EQ(recv(), ack_packet(1));
  send(data_packet(1, "abcdefgh"));  // the box missed the ACK: acknowledged again
  EXPECT_EQ(recv(), ack_packet(1));
  // Octet mode stores CR LF and NUL untouched, unlike the netascii test above.
  send(data_packet(2, std::string("\r\n\0\1\2\3\4\5", 8)));
  EXPECT_EQ(recv(), ack_packet(2));
  // Blocks 1 and 2 filled all 8 bytes, so only an empty block 3 tells the transfer that the file
  // has ended.
  send(data_packet(3, ""));
  EXPECT_EQ(recv(), ack_packet(3));
  EXPECT_EQ(done.get(), TransferEnd::kDone);
  EXPECT_EQ(qbx::testkit::read_file(path), std::string("abcdefgh\r\n\0\1\2\3\4\5", 16));
}

TEST_F(TransferTest, WriteFailureIsReportedWithTheRuntimeText) {
  // Every write to /dev/full fails with ENOSPC.
  qbx::sys::UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  if (!full.valid()) GTEST_SKIP() << "no /dev/full";
  ASSERT_TRUE(set_transfer_timeouts(server_.get(), timings_));
  auto done = std::async(std::launch::async, [&] {
    return receive_file(server_.get(), full.get(), TransferMode::kOctet, 512, timings_, *buffers_);
  });
  EXPECT_EQ(recv(), ack_packet(0));
  send(data_packet(1, "end"));
  // kErrFileSystem + ENOSPC goes on the wire as code 0 with the runtime's text for ENOSPC.
  EXPECT_EQ(recv(), error_packet(kErrFileSystem + ENOSPC));
  EXPECT_EQ(done.get(), TransferEnd::kFileError);
}

TEST_F(TransferTest, SendAnswersOnlyTheAckOfTheBlockBefore) {
  ASSERT_TRUE(set_transfer_timeouts(server_.get(), timings_));
  MemorySource source(bytes("0123456789ABCDEFGHIJ"));
  auto done = std::async(std::launch::async, [&] {
    return send_file(server_.get(), source, TransferMode::kOctet, 8, timings_, *buffers_);
  });
  // A read transfer sends block 1 without waiting for any ACK.
  EXPECT_EQ(recv(), data_packet(1, "01234567"));
  send(ack_packet(0));  // as after an option acknowledgement: block 1 again
  EXPECT_EQ(recv(), data_packet(1, "01234567"));
  send(ack_packet(7));  // a stray number: nothing
  EXPECT_FALSE(recv(300));
  send(ack_packet(1));
  EXPECT_EQ(recv(), data_packet(2, "89ABCDEF"));
  send(ack_packet(2));
  // 4 bytes, fewer than the block size of 8, so block 3 is the last and ACK 3 ends the transfer.
  EXPECT_EQ(recv(), data_packet(3, "GHIJ"));
  send(ack_packet(3));
  EXPECT_EQ(done.get(), TransferEnd::kDone);
}

TEST_F(TransferTest, SecondAckOfADoubledBlockBringsNoThirdCopy) {
  // Block 1 goes out twice (the ACK of the option acknowledgement asks for it again), so
  // the box acknowledges it twice. Answering the second ACK would send every block twice
  // from there on; a box asking again later has lost a block and gets it.
  ASSERT_TRUE(set_transfer_timeouts(server_.get(), timings_));
  MemorySource source(bytes("0123456789ABCDEFGHIJ"));
  auto done = std::async(std::launch::async, [&] {
    return send_file(server_.get(), source, TransferMode::kOctet, 8, timings_, *buffers_);
  });
  EXPECT_EQ(recv(), data_packet(1, "01234567"));
  send(ack_packet(0));
  EXPECT_EQ(recv(), data_packet(1, "01234567"));
  send(ack_packet(1));
  // The second ACK of block 1 comes from the doubled copy and must not trigger a resend.
  send(ack_packet(1));
  EXPECT_EQ(recv(), data_packet(2, "89ABCDEF"));
  // No third copy of block 2 follows the duplicate ACK.
  EXPECT_FALSE(recv(300));
  send(ack_packet(1));  // block 2 was lost
  EXPECT_EQ(recv(), data_packet(2, "89ABCDEF"));
  send(ack_packet(2));
  EXPECT_EQ(recv(), data_packet(3, "GHIJ"));
  send(ack_packet(3));
  EXPECT_EQ(done.get(), TransferEnd::kDone);
}

TEST_F(TransferTest, ReadFailureIsReportedWithTheRuntimeText) {
  class Failing : public BlockSource {
   public:
    // Every read fails with EIO, so the transfer fails before any block goes out.
    long read(std::span<std::uint8_t>) override { return -EIO; }
  } source;
  ASSERT_TRUE(set_transfer_timeouts(server_.get(), timings_));
  // Called directly, not through std::async: no reply from the box is needed before send_file
  // returns.
  EXPECT_EQ(send_file(server_.get(), source, TransferMode::kOctet, 512, timings_, *buffers_),
            TransferEnd::kFileError);
  EXPECT_EQ(recv(), error_packet(kErrFileSystem + EIO));
}

TEST_F(TransferTest, BoxErrorEndsTheTransfer) {
  ASSERT_TRUE(set_transfer_timeouts(server_.get(), timings_));
  // 600 bytes at 512 per block: block 1 is full and more would follow.
  MemorySource source(Bytes(600, 1));
  auto done = std::async(std::launch::async, [&] {
    return send_file(server_.get(), source, TransferMode::kOctet, 512, timings_, *buffers_);
  });
  ASSERT_TRUE(recv());
  // An ERROR packet, code 0, text "stop", sent in place of the ACK of block 1.
  send(bytes(std::string("\0\5\0\0stop\0", 10)));
  EXPECT_EQ(done.get(), TransferEnd::kPeerError);
}

}  // namespace
}  // namespace zelsms::tftp
