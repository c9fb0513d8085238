/*
 * Tests the resume-position history through its class: recording, lookup and
 * least-recently-recorded replacement; the exact bytes of the file; loading with a smaller pool
 * and rejecting bad headers; the clamp on the pool size; the hash's case sensitivity; and that a
 * writer killed mid-flush leaves a whole file. Each test works in its own temporary folder, and
 * file_with builds files by hand to feed load.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "server/smdb/smdb.h"
#include "server/smdb/smdb_format.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"

namespace zelsms {
namespace {

namespace fmt = smdb_format;
using qbx::testkit::read_file;
using qbx::testkit::TempDir;
using qbx::testkit::write_file;

// count_in_header may differ from recs.size(), to make headers that claim more records than
// follow. Names are copied without a NUL; the zeroed buffer supplies it.
std::string file_with(std::uint32_t tag, std::uint32_t size, const std::vector<std::pair<std::string, std::int64_t>>& recs,
                      std::uint32_t count_in_header) {
  std::string out(fmt::kHeaderSize + recs.size() * fmt::kRecordSize, '\0');
  auto* p = reinterpret_cast<std::uint8_t*>(out.data());
  fmt::put_le32(p + fmt::kOffTag, tag);
  fmt::put_le32(p + fmt::kOffRecordSize, size);
  fmt::put_le32(p + fmt::kOffCount, count_in_header);
  for (std::size_t i = 0; i < recs.size(); ++i) {
    auto* r = p + fmt::kHeaderSize + i * fmt::kRecordSize;
    std::memcpy(r, recs[i].first.data(), recs[i].first.size());
    // Fills the link bytes 1060..1071 with junk to show that load takes nothing from them.
    std::memset(r + 1060, 0xAB, 12);  // stale links: ignored
    fmt::put_le64(r + fmt::kRecOffDropOff, recs[i].second);
  }
  return out;
}

TEST(Smdb, RecordsLooksUpAndReplacesTheLeastRecentlyRecorded) {
  TempDir dir;
  Smdb db((dir.path() / "smdb.dat").string(), 3);
  db.record("/v/a.mpg", 100);
  db.record("/v/b.mpg", 200);
  db.record("/v/c.mpg", 300);
  EXPECT_EQ(db.lookup("/v/a.mpg"), 100);  // a lookup does not move the record
  db.record("/v/b.mpg", 250);             // recording again moves it to the head
  // b is at the head after the re-record, and a, looked up but not recorded, stays oldest.
  EXPECT_EQ(db.names_by_recency(), (std::vector<std::string>{"/v/b.mpg", "/v/c.mpg", "/v/a.mpg"}));
  db.record("/v/d.mpg", 400);  // pool full: the oldest, a, goes
  EXPECT_EQ(db.lookup("/v/a.mpg"), 0);
  EXPECT_EQ(db.lookup("/v/b.mpg"), 250);
  EXPECT_EQ(db.names_by_recency(), (std::vector<std::string>{"/v/d.mpg", "/v/b.mpg", "/v/c.mpg"}));
  db.record("/v/c.mpg", 0);  // position 0 removes
  EXPECT_EQ(db.lookup("/v/c.mpg"), 0);
  EXPECT_EQ(db.names_by_recency().size(), 2u);
}

TEST(Smdb, NothingChangedMeansNothingWritten) {
  TempDir dir;
  auto path = dir.path() / "smdb.dat";
  Smdb db(path.string(), 10);
  // Recording 0 for an absent name counts no change, so the flush succeeds without creating the
  // file.
  db.record("/never/recorded.mpg", 0);
  EXPECT_TRUE(db.flush_pending());
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Smdb, FileIsWrittenByteExact) {
  TempDir dir;
  auto path = dir.path() / "smdb.dat";
  Smdb db(path.string(), 100);
  db.record("/m/one.mpg", 7340032);
  db.record("/m/two.mpg", 0x123456789LL);
  auto before = static_cast<std::uint32_t>(std::time(nullptr));
  ASSERT_TRUE(db.flush_pending());
  std::string f = read_file(path);
  ASSERT_EQ(f.size(), fmt::kHeaderSize + 2 * fmt::kRecordSize);
  auto* p = reinterpret_cast<const std::uint8_t*>(f.data());
  // The tag, then the record size 1072 (0x430) and a count of 2, both little-endian.
  EXPECT_EQ(f.substr(0, 12), std::string("\xDB\xDB\xDB\xDB\x30\x04\x00\x00\x02\x00\x00\x00", 12));
  EXPECT_GE(fmt::get_le32(p + fmt::kOffTime), before);
  const auto* r0 = p + fmt::kHeaderSize;
  // two.mpg was recorded last, so it is written first.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r0)), "/m/two.mpg");
  // 0x123456789 as eight little-endian bytes.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r0 + 1032), 8), std::string("\x89\x67\x45\x23\x01\x00\x00\x00", 8));
  const auto* r1 = r0 + fmt::kRecordSize;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r1)), "/m/one.mpg");
  EXPECT_EQ(fmt::get_le64(r1 + fmt::kRecOffDropOff), 7340032);
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));

  Smdb again(path.string(), 100);
  EXPECT_EQ(again.load(), 2);
  EXPECT_EQ(again.lookup("/m/one.mpg"), 7340032);
  EXPECT_EQ(again.names_by_recency(), (std::vector<std::string>{"/m/two.mpg", "/m/one.mpg"}));
}

TEST(Smdb, LoadKeepsAtMostThePoolAndIgnoresBadFiles) {
  TempDir dir;
  auto path = dir.path() / "smdb.dat";
  std::vector<std::pair<std::string, std::int64_t>> recs;
  for (int i = 0; i < 500; ++i) recs.push_back({"/f/" + std::to_string(i), i + 1});
  write_file(path, file_with(fmt::kTag, fmt::kRecordSize, recs, 500));
  {
    Smdb db(path.string(), 100);
    // Only the first 100 records on disk are loaded: "/f/0" carries 1 and "/f/99" carries 100.
    EXPECT_EQ(db.load(), 100);
    EXPECT_EQ(db.lookup("/f/0"), 1);
    EXPECT_EQ(db.lookup("/f/99"), 100);
    EXPECT_EQ(db.lookup("/f/100"), 0);
    db.record("/f/new", 5);
    ASSERT_TRUE(db.flush_pending());
    auto f = read_file(path);
    // The new name recycles the tail, so the count stays at 100.
    EXPECT_EQ(fmt::get_le32(reinterpret_cast<const std::uint8_t*>(f.data()) + fmt::kOffCount), 100u);
  }
  struct Bad {
    std::string bytes;
    const char* why;
  } bad[] = {
      {file_with(0xDBDBDBDA, fmt::kRecordSize, {{"/x", 1}}, 1), "tag"},
      {file_with(fmt::kTag, 1024, {{"/x", 1}}, 1), "record size"},
      {std::string("\xDB\xDB\xDB\xDB", 4), "short header"},
      {file_with(fmt::kTag, fmt::kRecordSize, {{"/x", 1}}, 3), "fewer records than the header says"},
  };
  for (const auto& b : bad) {
    write_file(path, b.bytes);
    Smdb db(path.string(), 10);
    int n = db.load();
    // The short-count file yields its one record before the read fails. Every other bad file
    // yields none.
    EXPECT_LE(n, 1) << b.why;
    EXPECT_TRUE(db.flush_pending());
    // No change was recorded, so the flush leaves the bad file byte for byte as it was.
    EXPECT_EQ(read_file(path), b.bytes) << "unchanged without a change: " << b.why;
  }
}

TEST(Smdb, PoolBelowOneHoldsOneRecordAndCaseFoldsOnlyWithinABucket) {
  TempDir dir;
  // A pool of 0 is clamped to 1, so the second record recycles the first.
  Smdb db((dir.path() / "smdb.dat").string(), 0);
  EXPECT_EQ(db.pool_size(), 1u);
  db.record("/a/Clip.mpg", 10);
  db.record("/a/other.mpg", 20);
  EXPECT_EQ(db.lookup("/a/Clip.mpg"), 0);
  EXPECT_EQ(db.lookup("/a/other.mpg"), 20);
  Smdb big((dir.path() / "big.dat").string(), 5000);
  EXPECT_EQ(big.pool_size(), 1000u);
  // Names differing in case hash to different buckets, so they are different records.
  ASSERT_NE(smdb_hash("/A.MPG") % kSmdbBuckets, smdb_hash("/a.mpg") % kSmdbBuckets);
  big.record("/A.MPG", 5);
  EXPECT_EQ(big.lookup("/a.mpg"), 0);
  EXPECT_EQ(smdb_hash(""), 0u);
  // A single byte is never folded, so the hash of "a" is its value, 97.
  EXPECT_EQ(smdb_hash("a"), 97u);
}

TEST(Smdb, FileStaysWholeWhenTheWriterIsKilled) {
  TempDir dir;
  auto path = dir.path() / "smdb.dat";
  for (int round = 0; round < 5; ++round) {
    // Each round's child records and flushes without end until it is killed. It loads the file the
    // previous round's child left, so every round starts from a file that already exists.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Smdb db(path.string(), 200);
      db.load();
      for (int i = 0;; ++i) {
        db.record("/k/" + std::to_string(i % 150), i + 1);
        db.flush_pending();
      }
    }
    // Let at least one whole flush happen, then kill it somewhere in a later one.
    qbx::testkit::wait_until([&] { return std::filesystem::exists(path); }, std::chrono::seconds(5));
    // The kill lands at a different point each round: 20 ms, 37 ms, 54 ms and so on.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + round * 17));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    std::string f = read_file(path);
    ASSERT_GE(f.size(), fmt::kHeaderSize) << "round " << round;
    auto count = fmt::get_le32(reinterpret_cast<const std::uint8_t*>(f.data()) + fmt::kOffCount);
    // Only whole renamed files ever carry the name, so the size must match the header's count
    // exactly and load must read every record.
    EXPECT_EQ(f.size(), fmt::kHeaderSize + count * fmt::kRecordSize) << "round " << round;
    Smdb check(path.string(), 200);
    EXPECT_EQ(check.load(), static_cast<int>(count));
  }
}

}  // namespace
}  // namespace zelsms
