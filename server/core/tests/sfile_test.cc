/*
 * Exercises sfile on a temporary folder holding a 1000-byte file. It covers reading in pieces to
 * the end, open failures, close-on-exec, seeking through 32-bit halves, splitting 64-bit values,
 * and sizing a named file with and without ending the process.
 */
#include "server/core/sfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zelsms {
namespace {

namespace fs = std::filesystem;

class SFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/sfile_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = (dir_ / "data.bin").string();
    std::vector<char> bytes(1000);
    // Byte i holds i truncated to a char, which is why reads are checked against 599 & 0xFF.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i);
    std::ofstream(path_, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  void TearDown() override { fs::remove_all(dir_); }

  int64_t tell(const SFile& f) {
    // Starts at -7 so a call that writes nothing shows up as a wrong position.
    int64_t pos = -7;
    EXPECT_EQ(sftell(f, &pos), 0);
    return pos;
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(SFileTest, OpenReadsToTheEndThenGivesZero) {
  SFile f = sfopen(path_.c_str());
  ASSERT_TRUE(f.valid());
  std::vector<unsigned char> buf(600);
  EXPECT_EQ(sfread(f, buf.data(), 600), 600u);
  EXPECT_EQ(buf[599], static_cast<unsigned char>(599 & 0xFF));
  // Only 400 bytes remain after the first 600, and the third read at the end gives 0.
  EXPECT_EQ(sfread(f, buf.data(), 600), 400u);
  EXPECT_EQ(sfread(f, buf.data(), 600), 0u);
  EXPECT_EQ(tell(f), 1000);
  EXPECT_EQ(sfclose(f), 0);
  EXPECT_FALSE(f.valid());
  // Closing an already closed file reports 1.
  EXPECT_EQ(sfclose(f), 1);
}

TEST_F(SFileTest, OpenFailsForMissingFileAndFolder) {
  EXPECT_FALSE(sfopen((dir_ / "missing").c_str()).valid());
  // The folder itself opens read-only, but sfopen rejects it after fstat.
  EXPECT_FALSE(sfopen(dir_.c_str()).valid());
}

TEST_F(SFileTest, DescriptorIsNotInherited) {
  SFile f = sfopen(path_.c_str());
  ASSERT_TRUE(f.valid());
  EXPECT_TRUE(::fcntl(f.fd(), F_GETFD) & FD_CLOEXEC);
}

TEST_F(SFileTest, SeekHalves) {
  SFile f = sfopen(path_.c_str());
  ASSERT_TRUE(f.valid());
  struct Case {
    int32_t low, high;
    int origin;
    int64_t start, expect;  // expect -1: the seek fails
  } cases[] = {
      {-1, 0, 2, 0, 999},                       // one byte before the end
      {-1, 0, 0, 0, 4294967295LL},              // origin 0 takes the halves as they are
      {-100, 0, 1, 500, 400},                   // back from the current position
      {static_cast<int32_t>(0xFFFF0000u), 0, 1, 0, -1},  // back 65,536 from 0: before the start
      {0, 1, 0, 0, 4294967296LL},               // high half
      {-1, -1, 1, 500, 499},                    // both halves form -1
      {10, 0, 3, 0, -1},                        // unknown origin
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.low << "/" << c.high << " origin " << c.origin);
    // Each case starts from a known position, so a failed seek can be checked to leave it there.
    ASSERT_EQ(sfseek_abs(f, c.start), 0);
    if (c.expect < 0) {
      EXPECT_EQ(sfseek(f, c.low, c.high, c.origin), -1);
      EXPECT_EQ(tell(f), c.start);
    } else {
      EXPECT_EQ(sfseek(f, c.low, c.high, c.origin), 0);
      EXPECT_EQ(tell(f), c.expect);
    }
  }
  // Past the end reads nothing.
  ASSERT_EQ(sfseek(f, -1, 0, 0), 0);
  unsigned char b;
  EXPECT_EQ(sfread(f, &b, 1), 0u);
}

TEST_F(SFileTest, HalvesOfLargeValues) {
  // The low half 0xFFFFFFFE comes back signed as -2, the high half as 5.
  const int64_t v = (int64_t{5} << 32) | 0xFFFFFFFEu;
  EXPECT_EQ(low_half(v), -2);
  EXPECT_EQ(high_half(v), 5);
  EXPECT_EQ(low_half(4294967295LL), -1);
  EXPECT_EQ(high_half(4294967295LL), 0);
}

TEST_F(SFileTest, SizeOfNamedFile) {
  EXPECT_EQ(sfsize(path_.c_str()), 1000);
  auto missing = sfsize_checked((dir_ / "missing").c_str());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, ENOENT);
}

TEST_F(SFileTest, SizeOfMissingFileEndsTheProcess) {
  // The threadsafe style runs the death test in a freshly started copy of the test binary.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string missing = (dir_ / "missing").string();
  // The -1 passed to _exit reaches the parent as status 255, its low 8 bits.
  EXPECT_EXIT(sfsize(missing.c_str()), ::testing::ExitedWithCode(255), "");
}

}  // namespace
}  // namespace zelsms
