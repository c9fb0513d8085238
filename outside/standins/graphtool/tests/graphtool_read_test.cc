// graphtool read against the installed zelFRead: a recording split in three parts pushed,
// pulled and played at plus and minus 8, read back by cmp and ffprobe.
#include <gtest/gtest.h>
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "testkit/command.h"
#include "testkit/media_tools.h"
#include "testkit/program_folder.h"
#include "testkit/running_program.h"
#include "testkit/temp_dir.h"

namespace graphtool {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Bytes = std::vector<char>;

// Reads the whole file in binary. A file that cannot be opened reads as empty, so comparing
// against it just fails instead of throwing.
Bytes bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using qbx::testkit::Ran;

// Runs graphtool from the program folder until it exits, allowing 120 s. Ran carries the exit code
// and what the program printed.
Ran graphtool(const qbx::testkit::ProgramFolder& folder, std::vector<std::string> args) {
  return qbx::testkit::run_to_end(folder, "graphtool", std::move(args), 120s);
}

class GraphtoolRead : public ::testing::Test {
 protected:
  // Runs once for the whole suite. It encodes a six-second MPEG stream with constant 3 Mbit/s
  // video and mp2 audio, then splits it into three part files.
  static void SetUpTestSuite() {
    media_ = new qbx::testkit::TempDir();
    ASSERT_TRUE(qbx::testkit::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25", "-f", "lavfi", "-i", "sine",
                                          "-t", "6", "-g", "12", "-c:v", "mpeg2video", "-b:v", "3M", "-maxrate", "3M",
                                          "-minrate", "3M", "-bufsize", "1835k", "-c:a", "mp2", "-f", "vob", whole()}));
    // Cut mid-pack into show.mpg, show#1.mpg and show#2.mpg.
    const Bytes all = bytes_of(whole());
    // Four boundaries make three parts, part i being bytes [cuts[i], cuts[i+1]). For example,
    // show#1.mpg holds 2000003 − 1000001 = 1000002 bytes. Both inner cuts are odd, so neither
    // falls on an even pack boundary.
    const size_t cuts[] = {0, 1000001, 2000003, all.size()};
    const char* names[] = {"show.mpg", "show#1.mpg", "show#2.mpg"};
    for (int i = 0; i < 3; ++i) {
      std::ofstream(media_->path() / names[i], std::ios::binary)
          .write(all.data() + cuts[i], static_cast<std::streamsize>(cuts[i + 1] - cuts[i]));
    }
  }
  static void TearDownTestSuite() { delete media_; }
  static std::string whole() { return (media_->path() / "whole.mpg").string(); }
  static std::string rec() { return (media_->path() / "show.mpg").string(); }
  // Shared by every test of the suite and freed in TearDownTestSuite, while out_ is made fresh for
  // each test.
  static qbx::testkit::TempDir* media_;
  qbx::testkit::TempDir out_;
};
qbx::testkit::TempDir* GraphtoolRead::media_ = nullptr;

// Reading show.mpg must give back exactly the bytes of the uncut stream, first pushed with named
// calls printed and then pulled. A missing input must fail.
TEST_F(GraphtoolRead, PushesAndPullsThePartsAsOneStream) {
  qbx::testkit::ProgramFolder folder;
  const std::string out = (out_.path() / "out.mpg").string();
  const std::string saved = (out_.path() / "saved.bin").string();
  // The words after the output path are calls made in order, each printing its result line. Save
  // writes the 1076 bytes whose file size is checked below.
  Ran r = graphtool(folder, {"read", rec(), out, "GetSizeMB", "Get=7", "GetStreamKind", "Save=" + saved});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(bytes_of(out) == bytes_of(whole()));
  const struct {
    const char* line;
  } expected[] = {{"LoadFile 0x00000000\n"}, {"GetStreamKind 0x00000000 2\n"}, {"Save 0x00000000 1076\n"},
                  {"EVENT 257 "},            {"EVENT 258 "},                   {"EVENT 3 0x8000000A 0x00000000\n"}};
  // Each expected text is looked for anywhere in the output, so the order of the two events needs
  // the separate check that follows.
  for (const auto& e : expected) EXPECT_NE(r.out.find(e.line), std::string::npos) << e.line << "\n" << r.out;
  EXPECT_LT(r.out.find("EVENT 257"), r.out.find("EVENT 258"));
  EXPECT_EQ(fs::file_size(saved), 1076u);

  const std::string pulled = (out_.path() / "pulled.mpg").string();
  r = graphtool(folder, {"read", "--pull", rec(), pulled});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(bytes_of(pulled) == bytes_of(whole()));

  // A missing input ends with code 2, and the LoadFile line shows the failing result.
  r = graphtool(folder, {"read", (out_.path() / "missing.mpg").string(), out});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.out.find("LoadFile 0x80070002"), std::string::npos) << r.out;
}

// Plays at 8 forward from the start and at -8 backward from 9 s. Each run writes one file per
// span, and the spans are joined in name order and probed for their picture types.
TEST_F(GraphtoolRead, EightTimesBothWaysGivesOneFilePerSpan) {
  qbx::testkit::ProgramFolder folder;
  const struct {
    std::vector<std::string> options;
    const char* prefix;
    const char* ends_with;
  } cases[] = {
      {{"--rate", "8"}, "ff", "EVENT 258"},
      {{"--rate", "-8", "--seek", "9"}, "rr", "EVENT 257"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"read"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(rec());
    // The last argument is a prefix and not a file. The spans appear beside it as
    // PREFIX.something.
    args.push_back((out_.path() / c.prefix).string());
    const Ran r = graphtool(folder, args);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find(c.ends_with), std::string::npos) << r.out;
    std::vector<fs::path> spans;
    // rfind at position 0 is a starts-with test. The joined PREFIX_all.mpg has an underscore
    // rather than a dot, so it is never taken as a span.
    for (const auto& e : fs::directory_iterator(out_.path()))
      if (e.path().filename().string().rfind(std::string(c.prefix) + ".", 0) == 0) spans.push_back(e.path());
    // The joined file follows the lexical order of the span names.
    std::sort(spans.begin(), spans.end());
    ASSERT_GE(spans.size(), 4u) << c.prefix << "\n" << r.out;
    const std::string joined = (out_.path() / (std::string(c.prefix) + "_all.mpg")).string();
    std::ofstream all(joined, std::ios::binary);
    for (const fs::path& s : spans) {
      const Bytes b = bytes_of(s);
      ASSERT_GE(b.size(), 4u);
      // Every span must begin with an MPEG pack start code, so each is readable as a stream on its
      // own.
      EXPECT_EQ(std::string(b.data(), 4), std::string("\0\0\1\xBA", 4)) << s;
      all.write(b.data(), static_cast<std::streamsize>(b.size()));
    }
    all.close();
    // ffprobe finds a picture in each span: I and P alternately forward, I pictures going back.
    const std::string types =
        qbx::testkit::run_shell("ffprobe -v quiet -f mpeg -select_streams v:0 -show_entries frame=pict_type -of csv=p=0 " +
                                joined + " | tr -d ',\\n'")
            .out;
    ASSERT_GE(types.size(), 4u) << c.prefix;
    if (c.prefix == std::string("rr")) {
      EXPECT_EQ(types, std::string(types.size(), 'I'));
    } else {
      EXPECT_EQ(types.substr(0, 4), "IPIP");
    }
  }
}

}  // namespace
}  // namespace graphtool
