/*
 * Tests the pack-clock helpers on headers built by pack_fixture.h, then ExtractMPEGDuration and
 * ExtractDurationWMP on built and ffmpeg-made program streams. Built streams must give exact
 * "HH:MM:SS" text. ffmpeg clips must come within one second of ffprobe's duration.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "common/utility/mpeg_pack.h"
#include "common/utility/tests/pack_fixture.h"
#include "common/utility/utility.h"
#include "testkit/command.h"
#include "testkit/fifo.h"
#include "testkit/temp_dir.h"

namespace qbx::common {
namespace {

using testing::pack_header;
using testing::pack_stream;

TEST(PackClock, ReadsMpeg1AndMpeg2Clocks) {
  for (bool mpeg1 : {false, true}) {
    // The clocks are 0, one second, 61 seconds, the 33-bit maximum and an alternating bit pattern,
    // so each of the clock's three pieces is exercised.
    for (std::uint64_t scr : {0ull, 90000ull, 5490000ull, (1ull << 33) - 1, 0x155555555ull}) {
      std::string h = pack_header(scr, mpeg1);
      // Adding 4 skips the start code 00 00 01 BA.
      EXPECT_EQ(mpeg_pack::clock_of(reinterpret_cast<const std::uint8_t*>(h.data()) + 4), scr)
          << scr << (mpeg1 ? " mpeg1" : " mpeg2");
    }
  }
  // A header cut short by the end of what was read does not count.
  std::string s = pack_header(90000, false) + std::string(20, '\xFF') + pack_header(180000, false).substr(0, 11);
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  // The cut header is ignored, so the last whole header, with clock 90000, is the answer.
  EXPECT_EQ(mpeg_pack::last_clock(bytes), 90000u);
  // Dropping the first byte breaks the first start code, which leaves no whole header in the
  // window.
  EXPECT_EQ(mpeg_pack::first_clock(bytes.subspan(1)), std::nullopt);
  EXPECT_EQ(mpeg_pack::clock_span(90000, 180000), 90000u);
  // Across the wrap, (2^33 − 90000) to 90000 is 180000 ticks, which is two seconds at 90 kHz.
  EXPECT_EQ(mpeg_pack::clock_span((1ull << 33) - 90000, 90000), 180000u);
}

TEST(MpegDuration, FromTheFirstAndLastPacks) {
  testkit::TempDir dir;
  // "one minute" runs 5400000 ticks, and 5400000 / 90000 = 60 s. "small file" is 3725 s, or
  // 01:02:05. An empty file gives 1 and 00:00:00, while bytes with no pack header give 0 and leave
  // the text empty.
  struct Case {
    const char* name;
    std::string bytes;
    int result;
    const char* text;
  } cases[] = {
      {"one minute", pack_stream(90000, 5490000, 40, 4000), 1, "00:01:00"},
      {"mpeg-1", pack_stream(90000, 5490000, 40, 4000, true), 1, "00:01:00"},
      {"wrapped clock", pack_stream((1ull << 33) - 90000 * 30, (1ull << 33) + 90000 * 30, 50, 3000), 1, "00:01:00"},
      {"small file", pack_stream(0, 90000 * 3725, 3, 100), 1, "01:02:05"},
      {"no pack header", std::string(1000, '\xFF'), 0, ""},
      {"empty", "", 1, "00:00:00"},
  };
  for (const auto& c : cases) {
    std::string path = (dir.path() / "a.mpg").string();
    testkit::write_file(path, c.bytes);
    std::string text;
    EXPECT_EQ(CUtility::ExtractMPEGDuration(path, text), c.result) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
  }
  std::string text;
  // A file that does not exist gives 0.
  EXPECT_EQ(CUtility::ExtractMPEGDuration((dir.path() / "none.mpg").string(), text), 0);
  // A FIFO in the file's place fails at once.
  const auto fifo = dir.path() / "fifo.mpg";
  int result = -1;
  // The duration read must fail at once on a FIFO instead of waiting for a writer.
  EXPECT_TRUE(testkit::returns_promptly_on_fifo(fifo, [&] { result = CUtility::ExtractMPEGDuration(fifo, text); }));
  EXPECT_EQ(result, 0);
}

// Runs ffprobe, prints only the duration value and parses it as seconds; it returns -1 when the
// output is not a number.
double ffprobe_seconds(const std::string& path) {
  const std::string out =
      testkit::capture_output({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", path});
  double d = -1;
  return std::sscanf(out.c_str(), "%lf", &d) == 1 ? d : -1;
}

TEST(MpegDuration, AgreesWithFfprobe) {
  testkit::TempDir dir;
  for (int seconds : {3, 14}) {
    std::string path = (dir.path() / ("clip" + std::to_string(seconds) + ".mpg")).string();
    // A VOB clip of 3 or 14 seconds with MPEG-2 video and MP2 audio.
    std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi "
                      "-i sine=frequency=440 -t " + std::to_string(seconds) +
                      " -c:v mpeg2video -c:a mp2 -f vob '" + path + "'";
    ASSERT_EQ(testkit::run_command(cmd), 0);
    std::string text;
    ASSERT_EQ(CUtility::ExtractMPEGDuration(path, text), 1);
    int h, m, s;
    ASSERT_EQ(std::sscanf(text.c_str(), "%d:%d:%d", &h, &m, &s), 3) << text;
    double probe = ffprobe_seconds(path);
    ASSERT_GT(probe, 0);
    // The H:M:S text, turned back into seconds, must be within one second of ffprobe.
    EXPECT_NEAR(h * 3600 + m * 60 + s, probe, 1.0) << text;

    // ExtractDurationWMP comes in two forms: whole seconds into a long, and text as "MM:SS" into a
    // string.
    long whole = 0;
    ASSERT_EQ(CUtility::ExtractDurationWMP(path, whole), 1);
    EXPECT_NEAR(static_cast<double>(whole), probe, 1.0);
    ASSERT_EQ(CUtility::ExtractDurationWMP(path, text), 1);
    EXPECT_EQ(text, seconds == 3 ? "00:03" : "00:14");
  }
  long whole = 0;
  // A missing file gives 0.
  EXPECT_EQ(CUtility::ExtractDurationWMP((dir.path() / "none").string(), whole), 0);
}

}  // namespace
}  // namespace qbx::common
