// A box playing MPEG files from an installed zelsms: open, read, seek, trick play,
// close and the drop-off offered again.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/sys/atoms.h"
#include "server/smdb/smdb_format.h"
#include "server/stream/tests/stream_server_fixture.h"

namespace zelsms::test {
namespace {

using namespace std::chrono_literals;

// Position of the first picture start code in data and its coding type (1 = I).
int first_picture_type(const std::vector<std::uint8_t>& d) {
  // Stopping at i + 5 < size keeps d[i + 5] in range, so data shorter than six bytes skips the
  // loop and returns -1.
  for (std::size_t i = 0; i + 5 < d.size(); ++i) {
    // The bytes 00 00 01 00 are the MPEG-2 picture start code. They are followed by a 10-bit
    // temporal reference and then the 3-bit coding type, which occupies bits 5..3 of byte i + 5.
    // For example, 0x08 >> 3 & 7 gives 1.
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == 0) return (d[i + 5] >> 3) & 7;
  }
  // -1 means no picture start code was found anywhere in the data.
  return -1;
}

class DirectStreamTest : public StreamServerTest {
 protected:
  void SetUp() override {
    StreamServerTest::SetUp();
    // If the base fixture skipped the test, no clip is made and no server is started.
    if (IsSkipped()) return;
    clip_ = media("clip.mpg");
    make_mpeg2(clip_, 8, "6M");
    // The server is started only after the clip exists on disk.
    start();
  }
  std::string clip_;
};

TEST_F(DirectStreamTest, OpenThenReadEveryByte) {
  auto box = connect();
  auto open = box.open(clip_);
  ASSERT_TRUE(open.ok());
  ASSERT_EQ(open->header.status(), 0);
  EXPECT_EQ(open->kind(), 1);
  EXPECT_EQ(open->header.b[6], 255);
  EXPECT_EQ(open->width(), 352);
  EXPECT_EQ(open->height(), 288);
  std::string file = qbx::testkit::read_file(clip_);
  EXPECT_EQ(open->size(), static_cast<std::int64_t>(file.size()));
  // A file never played before is offered no drop-off.
  EXPECT_EQ(open->dropoff(), 0);

  // The first read answers with the stream's header only; then the file from byte 0.
  auto first = box.read(65536);
  ASSERT_TRUE(first.ok());
  ASSERT_GE(first->data.size(), 12u);
  // The header-only reply reports position 0, so the file's bytes that follow start counting from
  // zero.
  EXPECT_EQ(first->position, 0);
  std::string got;
  for (;;) {
    auto r = box.read(65536);
    ASSERT_TRUE(r.ok()) << r.error().message;
    ASSERT_EQ(r->header.status(), 0);
    // An empty reply with status 0 marks the end of the file.
    if (r->data.empty()) break;
    got.append(r->data.begin(), r->data.end());
    // The position is the running total of bytes delivered. After two full 65536-byte reads it is
    // 131072.
    EXPECT_EQ(r->position, static_cast<std::int64_t>(got.size()));
  }
  // EXPECT_TRUE on the comparison keeps a failure message to the two sizes instead of dumping both
  // files.
  EXPECT_TRUE(got == file) << "read " << got.size() << " of " << file.size() << " bytes";
}

TEST_F(DirectStreamTest, SeekLandsOnAnIframeAndTrickPlayMoves) {
  auto box = connect();
  auto open = box.open(clip_);
  ASSERT_TRUE(open.ok());
  // This asks to seek to the midpoint, with 0 as the second argument.
  auto seek = box.seek(open->size() / 2, 0);
  ASSERT_TRUE(seek.ok());
  ASSERT_EQ(seek->status(), 0);
  ASSERT_TRUE(box.read(65536).ok());  // the header after a seek
  auto r = box.read(65536);
  ASSERT_TRUE(r.ok());
  ASSERT_GE(r->data.size(), 4u);
  EXPECT_EQ(r->data[0], 0);
  EXPECT_EQ(r->data[2], 1);
  // 00 00 01 followed by a stream id from 0xE0 to 0xEF starts a video PES packet, so the read
  // begins on a packet boundary.
  EXPECT_EQ(r->data[3] & 0xF0, 0xE0) << "not a video packet";
  EXPECT_EQ(first_picture_type(r->data), 1);
  // The position minus the chunk's length gives the offset where this chunk began. It must not lie
  // before the requested midpoint.
  EXPECT_GE(r->position - static_cast<std::int64_t>(r->data.size()), open->size() / 2);

  std::int64_t last = -1;
  // This makes at most four fast-forward steps, each at a strictly later position, and stops early
  // at the end flag or an empty reply.
  for (int i = 0; i < 4; ++i) {
    auto f = box.fast(true);
    ASSERT_TRUE(f.ok());
    ASSERT_EQ(f->header.status(), 0);
    if (f->end_flag || f->data.empty()) break;
    EXPECT_GT(f->position, last);
    last = f->position;
  }
  std::int64_t prev = last;
  bool reached_start = false;
  // Rewinding never moves forward. It ends at position 0 or on an empty reply, with 200 steps as
  // the limit before the test fails.
  for (int i = 0; i < 200 && !reached_start; ++i) {
    auto b = box.fast(false);
    ASSERT_TRUE(b.ok());
    ASSERT_EQ(b->header.status(), 0);
    EXPECT_LE(b->position, prev);
    prev = b->position;
    reached_start = b->data.empty() || b->position == 0;
  }
  EXPECT_TRUE(reached_start);
}

TEST_F(DirectStreamTest, CloseRecordsTheDropOffAndTheNextOpenOffersIt) {
  // A 10 MiB file: the clip, then padding.
  std::string big = media("big.mpg");
  std::filesystem::copy_file(clip_, big);
  // 10 << 20 is 10485760 bytes. resize_file fills the part after the clip with zeros.
  std::filesystem::resize_file(big, 10 << 20);
  plant_box_identity();
  {
    auto box = connect();
    auto open = box.open(big);
    ASSERT_TRUE(open.ok());
    ASSERT_EQ(open->header.status(), 0);
    EXPECT_NE(qbx::sys::global_find_atom(std::string("KK-") + kBoxIdentity), 0);
    EXPECT_NE(qbx::sys::global_find_atom(kBoxIdentity), 0) << "the open takes the box's send lock";
    release_box_lock();  // as the UI engine does, so the replies need not wait
    ASSERT_TRUE(box.read(1 << 20).ok());  // header
    std::int64_t pos = 0;
    // Seven 1 MiB reads move the position to 7 << 20 = 7340032.
    for (int i = 0; i < 7; ++i) {
      auto r = box.read(1 << 20);
      ASSERT_TRUE(r.ok());
      pos = r->position;
    }
    ASSERT_EQ(pos, 7 << 20);
    // A wrong stream id gets status 12 and leaves the stream open, so the close that follows still
    // finds it.
    auto bad = box.close(open->stream_id() + 1);
    ASSERT_TRUE(bad.ok());
    EXPECT_EQ(bad->status(), 12) << "another id leaves the stream open";
    auto c = box.close(open->stream_id());
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c->status(), 0);
    // After a successful close, no atom under the "LL-" name remains.
    EXPECT_EQ(qbx::sys::global_find_atom(std::string("LL-") + kBoxIdentity), 0);
    auto again = box.open(big);
    ASSERT_TRUE(again.ok());
    // 7340032 is 7 << 20, the position reached by the last read.
    EXPECT_EQ(again->dropoff(), 7340032) << "read-ahead must not move the drop-off";
    // Near the end nothing is offered: 9 MiB of 10 leaves less than 2 MiB.
    ASSERT_TRUE(box.seek(9 << 20, 0).ok());
    ASSERT_TRUE(box.close(again->stream_id()).ok());
    auto third = box.open(big);
    ASSERT_TRUE(third.ok());
    // The close after the 9 MiB seek stored nothing to offer, so the third open is offered 0.
    EXPECT_EQ(third->dropoff(), 0);
  }
}

// A stop by the service manager (SIGTERM) or by Ctrl-C (SIGINT) keeps the resume point of
// the stream it cuts, and the process ends by the signal itself, which the service manager
// counts as a clean stop.
TEST_F(DirectStreamTest, AStopBySignalKeepsTheResumePointOfTheStreamItCuts) {
  std::string big = media("big.mpg");
  std::filesystem::copy_file(clip_, big);
  std::filesystem::resize_file(big, 10 << 20);
  std::int64_t offered = 0;
  // The SIGTERM round reads 2 MiB, and the SIGINT round opens with that 2 MiB offered and then
  // reads 3 MiB.
  std::int64_t mib = 2;
  for (int signo : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signo));
    auto box = connect();
    auto open = box.open(big);
    ASSERT_TRUE(open.ok());
    ASSERT_EQ(open->header.status(), 0);
    EXPECT_EQ(open->dropoff(), offered);
    ASSERT_TRUE(box.read(1 << 20).ok());  // the stream's header
    std::int64_t at = 0;
    for (std::int64_t i = 0; i < mib; ++i) {
      auto r = box.read(1 << 20);
      ASSERT_TRUE(r.ok());
      at = r->position;
    }
    ASSERT_EQ(at, mib << 20);
    // The server notes where a stream stands once a request is done: the echo's reply
    // comes after the last read's note.
    qbx::box::StreamHeader echo;
    echo.b[0] = 8;
    ASSERT_TRUE(box.echo(echo).ok());
    zelsms_->kill(signo);
    auto code = zelsms_->wait_exit(10s);
    ASSERT_TRUE(code.has_value());
    // The expected exit code is 128 + signo. For SIGTERM, which is 15, that is 143.
    EXPECT_EQ(*code, 128 + signo);
    EXPECT_EQ(zelsms_->end_signal(), signo);
    // Once the process has ended, the "@ZEL_SMS@" atom must be gone.
    EXPECT_EQ(qbx::sys::global_find_atom("@ZEL_SMS@"), 0);
    // The server restarts before the next round, and that round expects the position this round
    // reached to be offered.
    start();
    offered = at;
    ++mib;
  }
  auto box = connect();
  auto open = box.open(big);
  ASSERT_TRUE(open.ok());
  // After both rounds the final open expects 3 << 20 = 3145728, the point where the SIGINT round
  // was cut.
  EXPECT_EQ(open->dropoff(), offered);
}

TEST_F(DirectStreamTest, HugeSparseFileReportsBothHalvesOfItsSize) {
  std::string huge = media("huge.mpg");
  std::filesystem::copy_file(clip_, huge);
  // 5 << 30 is 5368709120, which is 1 × 2^32 + 1073741824. The size's upper 32-bit half is
  // therefore 1, and the test reads it big-endian at byte 20 of the header.
  std::filesystem::resize_file(huge, 5LL << 30);
  auto box = connect();
  auto open = box.open(huge);
  ASSERT_TRUE(open.ok());
  ASSERT_EQ(open->header.status(), 0);
  EXPECT_EQ(open->header.be32(20), 1u);
  EXPECT_EQ(open->size(), 5LL << 30);
}

TEST_F(DirectStreamTest, OpensOnlyRegularFilesByTheirOwnExtension) {
  std::filesystem::create_directory(media("Backup.Data"));
  std::string avi = (std::filesystem::path(media("Backup.Data")) / "movie.avi").string();
  std::filesystem::copy_file(clip_, avi);
  ASSERT_EQ(::mkfifo(media("pipe.mpg").c_str(), 0600), 0);
  auto box = connect();
  struct Case {
    std::string name;
    int status;
  } cases[] = {
      {media("Backup.Data"), 2},                            // a directory
      {media("pipe.mpg"), 2},                               // a FIFO answers at once
      {media("sub/../clip.mpg"), 2},                        // ".." is refused
      {"/dev/zero", 2},
      {std::string(300, 'x') + ".mpg", 2},                  // longer than the stored path
      {avi, -1},                                            // not ours: the transcoder's
  };
  for (const auto& c : cases) {
    auto r = box.open(c.name);
    ASSERT_TRUE(r.ok()) << c.name;
    // A negative status in the table marks a case the transcoder answers, where only a status of
    // 50 or more is checked.
    if (c.status < 0) {
      // An MPEG clip named .avi: the transcoder answers, with its own status.
      EXPECT_GE(r->header.status(), 50) << c.name;
    } else {
      EXPECT_EQ(r->header.status(), c.status) << c.name;
    }
  }
}

TEST_F(DirectStreamTest, ThisPcsSharePathsOpenTheirLocalFiles) {
  // The running server is stopped and fresh ports are picked, so the restart can use the new
  // configuration.
  zelsms_.reset();
  ports_ = qbx::testkit::ServerPorts::pick();
  const std::string conf = media("smb.conf");
  // The configuration declares the host name MEDIAPC with a share Films whose path is the media
  // folder.
  qbx::testkit::write_file(conf, "[global]\n netbios name = MEDIAPC\n[Films]\n path = " + media_.str() + "\n");
  ::setenv("QBX_SMB_CONF", conf.c_str(), 1);  // the programs started now inherit it
  start();
  ::unsetenv("QBX_SMB_CONF");
  auto box = connect();
  struct Case {
    const char* name;
    int status;
  };
  // Host and share names match regardless of case. Another host's name, or a ".." that leaves the
  // share, gets status 2.
  for (const Case& c : {Case{"//MEDIAPC/Films/clip.mpg", 0}, Case{"//mediapc/films/clip.mpg", 0},
                        Case{"//OTHERPC/Films/clip.mpg", 2}, Case{"//MEDIAPC/Films/../media/clip.mpg", 2}}) {
    auto open = box.open(c.name);
    ASSERT_TRUE(open.ok()) << c.name;
    EXPECT_EQ(open->header.status(), c.status) << c.name;
    if (c.status == 0) {
      EXPECT_EQ(open->size(), static_cast<std::int64_t>(std::filesystem::file_size(clip_)));
    }
  }
}

TEST_F(DirectStreamTest, RootSettingKeepsOpensInside) {
  zelsms_.reset();
  ports_ = qbx::testkit::ServerPorts::pick();
  std::filesystem::create_directory(media("root"));
  std::filesystem::copy_file(clip_, media("root/in.mpg"));
  std::filesystem::create_symlink(clip_, media("root/link.mpg"));
  // The root is passed as a settings line when the server starts.
  start("SSRV_ROOT=" + media("root") + "\n");
  auto box = connect();
  EXPECT_EQ(box.open(media("root/in.mpg"))->header.status(), 0);
  EXPECT_EQ(box.open(clip_)->header.status(), 2);
  // The link's own path is inside the root, but it points at the clip outside it, and that is
  // refused.
  EXPECT_EQ(box.open(media("root/link.mpg"))->header.status(), 2) << "a link out of the root";

  // A FIFO outside the root is never opened: its blocked writer stays blocked.
  ASSERT_EQ(::mkfifo(media("outside.mpg").c_str(), 0600), 0);
  std::atomic<bool> released{false};
  // An O_WRONLY open on a FIFO blocks until some reader opens it, so `released` stays false unless
  // the server opened the FIFO.
  std::thread writer([&] {
    int fd = ::open(media("outside.mpg").c_str(), O_WRONLY | O_CLOEXEC);
    released = true;
    if (fd >= 0) ::close(fd);
  });
  EXPECT_EQ(box.open(media("outside.mpg"))->header.status(), 2);
  // The 300 ms pause gives a server-side open time to release the writer before the check.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(released) << "the server opened the FIFO";
  // A non-blocking read-only open of the FIFO succeeds at once and completes the writer's open, so
  // join returns.
  int reader = ::open(media("outside.mpg").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // lets the writer go
  writer.join();
  ::close(reader);
}

// smdb.dat with these records, in file order.
std::string history(const std::vector<std::pair<std::string, std::int64_t>>& recs) {
  namespace fmt = smdb_format;
  // The buffer starts zero-filled, so every name shorter than its field is padded with NUL bytes.
  std::string out(fmt::kHeaderSize + recs.size() * fmt::kRecordSize, '\0');
  auto* p = reinterpret_cast<std::uint8_t*>(out.data());
  // Header fields are written little-endian at their format offsets: tag, record size and record
  // count.
  fmt::put_le32(p + fmt::kOffTag, fmt::kTag);
  fmt::put_le32(p + fmt::kOffRecordSize, fmt::kRecordSize);
  fmt::put_le32(p + fmt::kOffCount, static_cast<std::uint32_t>(recs.size()));
  for (std::size_t i = 0; i < recs.size(); ++i) {
    auto* r = p + fmt::kHeaderSize + i * fmt::kRecordSize;
    std::memcpy(r + fmt::kRecOffName, recs[i].first.data(), recs[i].first.size());
    // The drop-off is stored as a little-endian 64-bit value and may be negative, as the b.mpg
    // record is.
    fmt::put_le64(r + fmt::kRecOffDropOff, recs[i].second);
  }
  return out;
}

TEST_F(DirectStreamTest, StoredDropOffsAreOfferedOnlyWithinTheStream) {
  zelsms_.reset();
  ports_ = qbx::testkit::ServerPorts::pick();
  std::int64_t size = static_cast<std::int64_t>(std::filesystem::file_size(clip_));
  for (const char* name : {"a.mpg", "b.mpg", "c.mpg"}) std::filesystem::copy_file(clip_, media(name));
  // The history is written before start so the server finds it when it starts.
  qbx::testkit::write_file(folder_.path("smdb.dat"),
                           history({{media("a.mpg"), size + 1},
                                    {media("b.mpg"), -5},
                                    {media("c.mpg"), 1000},
                                    {media("c.mpg"), size / 2}}));
  start();
  auto box = connect();
  struct Case {
    const char* name;
    std::int64_t offered;
  } cases[] = {{"a.mpg", 0}, {"b.mpg", 0}, {"c.mpg", size / 2}};
  for (const auto& c : cases) {
    auto open = box.open(media(c.name));
    ASSERT_TRUE(open.ok()) << c.name;
    EXPECT_EQ(open->dropoff(), c.offered) << c.name;
  }
}

TEST_F(DirectStreamTest, AFifoInPlaceOfTheHistoryBlocksNothing) {
  zelsms_.reset();
  ports_ = qbx::testkit::ServerPorts::pick();
  // The existing history is removed first because mkfifo fails on a path that already exists.
  std::filesystem::remove(folder_.path("smdb.dat"));
  ASSERT_EQ(::mkfifo(folder_.path("smdb.dat").c_str(), 0600), 0);
  start();
  auto box = connect();
  auto open = box.open(clip_);
  // With no writer on the FIFO, the open must still answer, with status 0 and no drop-off.
  ASSERT_TRUE(open.ok()) << open.error().message;
  EXPECT_EQ(open->header.status(), 0);
  EXPECT_EQ(open->dropoff(), 0);
}

}  // namespace
}  // namespace zelsms::test
