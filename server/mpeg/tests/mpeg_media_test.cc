// Scanners and trick play on program streams and MP3 files made by ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "server/mpeg/mpeg_stream.h"
#include "server/mpeg/tests/mpeg_test_util.h"
#include "testkit/command.h"

namespace zelsms {
namespace {

using namespace mpegtest;

// One fixture file: its name in the suite folder, the ffmpeg output options appended to the shared
// test-pattern command, and the stream_type the scanner must report for its video packets.
struct Media {
  const char* name;
  const char* args;  // ffmpeg output options
  int stream_type;   // of its video packets: 0 MPEG-1, 1 MPEG-2
};

// Four seconds at 25 frames/s with a GOP of 12: nine I-frames.
const Media kVideo[] = {
    {"m1.mpg", "-c:v mpeg1video -b:v 1500k -c:a mp2 -f mpeg", 0},
    {"m2.vob", "-c:v mpeg2video -b:v 3000k -c:a mp2 -f vob", 1},
    // MPEG-2 video in MPEG-1 system packets.
    {"m2.mpg", "-c:v mpeg2video -b:v 2000k -c:a mp2 -f mpeg", 0},
};

// The files are made once per suite into one TempDir, and every test reads them. A failure while
// making them is kept in error_, and SetUp turns it into a failure of each test instead of
// stopping the suite setup.
class MpegMediaTest : public ::testing::Test {
 protected:
  // Runs once before any test. The folder is created first, so TearDownTestSuite has something to
  // delete even when ffmpeg is missing.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    // Without ffmpeg nothing can be made, so the remaining commands are skipped and SetUp reports
    // the message.
    if (qbx::testkit::run_shell("ffmpeg -version >/dev/null 2>&1").code != 0) {
      error_ = "ffmpeg is not installed (Debian package ffmpeg)";
      return;
    }
    // A 352x288 test pattern at 25 frames/s and a sine tone, cut to 4 s with a GOP of 12. All
    // three video files therefore share picture content and I-frame spacing. The trailing space
    // lets each file's options follow directly.
    const std::string src =
        "ffmpeg -v error -y -f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i sine=frequency=440 -t 4 -g 12 ";
    for (const Media& m : kVideo) {
      // Each failure overwrites error_, so only the last failed file is named, but any failure
      // fails every test.
      if (qbx::testkit::run_shell(src + m.args + " " + path(m.name) + " 2>&1").code != 0) error_ = std::string("ffmpeg could not make ") + m.name;
    }
    // Two seconds of tone at 44.1 kHz and 128 kb/s; Mp3FromItsFirstFrame expects that bit rate
    // back from mpeg_audio_bit_rate.
    const std::string mp3 = "ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100 -t 2 "
                            "-c:a libmp3lame -b:a 128k ";
    // plain.mp3 is written with no ID3v2 tag and no Xing frame, so it begins directly with audio.
    if (qbx::testkit::run_shell(mp3 + "-id3v2_version 0 -write_xing 0 " + path("plain.mp3") + " 2>&1").code != 0)
      error_ = "ffmpeg could not make plain.mp3";
    // tagged.mp3 keeps ffmpeg's ID3v2 tag, here with two text frames, so its audio starts after
    // the tag.
    if (qbx::testkit::run_shell(mp3 + "-metadata title=Fixture -metadata artist=Tests " + path("tagged.mp3") + " 2>&1")
            .code != 0)
      error_ = "ffmpeg could not make tagged.mp3";
  }
  // Deleting the TempDir removes the folder together with every fixture file.
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // A setup error fails each test before it opens a file that may not exist.
  void SetUp() override {
    if (!error_.empty()) FAIL() << error_;
  }

  // Needs SetUpTestSuite to have run, since dir_ is null before it and after TearDownTestSuite.
  static std::string path(const std::string& name) { return (dir_->path() / name).string(); }

  // Types of the pictures that ffprobe decodes from a file, one letter each ("IPP").
  static std::string picture_types(const std::string& file, const std::string& format = "") {
    // Given a format, ffprobe is forced to that demuxer, so bare output from fast forward is read
    // with the demuxer the test names rather than probed.
    std::string lines = qbx::testkit::run_shell("ffprobe -v error " + (format.empty() ? "" : "-f " + format) +
                                                " -show_entries frame=pict_type -select_streams v:0 -of csv=p=0 " +
                                                file + " 2>/dev/null")
                            .out;
    std::string types;
    // Only a letter at the start of a csv line is kept. line_start is updated after each
    // character, so the check applies to the character following a newline; "I\nP\n" gives "IP".
    bool line_start = true;
    for (char c : lines) {
      if (line_start && (c == 'I' || c == 'P' || c == 'B')) types.push_back(c);
      line_start = c == '\n';
    }
    return types;
  }

  // The pictures a file decodes to, small and grey, one string each; only its I-frames
  // with nokey.
  static std::vector<std::string> grey_pictures(const std::string& file, const std::string& format = "",
                                                bool nokey = false) {
    // 160x120 grey bytes per picture, 19200 in all, so the raw output splits into equal pictures.
    constexpr size_t kSize = 160 * 120;
    std::string command = "ffmpeg -nostdin -v quiet ";
    // -skip_frame nokey makes the decoder drop all but key frames, giving one picture per I-frame
    // as the reference for fast forward.
    if (nokey) command += "-skip_frame nokey ";
    if (!format.empty()) command += "-f " + format + " ";
    // passthrough keeps each decoded picture once, without duplicating or dropping pictures to fit
    // a frame rate, so the count follows the decoded pictures.
    command += "-i " + file + " -fps_mode passthrough -vf scale=160:120,format=gray -f rawvideo - 2>/dev/null";
    const std::string raw = qbx::testkit::run_shell(command).out;
    std::vector<std::string> pictures;
    // A trailing partial picture is dropped by the loop bound.
    for (size_t at = 0; at + kSize <= raw.size(); at += kSize) pictures.push_back(raw.substr(at, kSize));
    return pictures;
  }

  // Mean absolute byte difference. Mismatched or empty inputs give 255, so a check for less than
  // 1.0 fails. Example: {10,20} against {12,19} gives (2+1)/2 = 1.5.
  static double mean_difference(const std::string& a, const std::string& b) {
    if (a.size() != b.size() || a.empty()) return 255;
    double sum = 0;
    for (size_t k = 0; k < a.size(); ++k)
      sum += std::abs(static_cast<unsigned char>(a[k]) - static_cast<unsigned char>(b[k]));
    return sum / double(a.size());
  }

  // The number of I-frames ffprobe decodes from a whole file, which is the number of fast forward
  // steps expected.
  static int count_iframes(const std::string& file) {
    std::string types = picture_types(file);
    return static_cast<int>(std::count(types.begin(), types.end(), 'I'));
  }

  // Static inline members, so suite setup and all tests share one folder and one error without
  // out-of-class definitions.
  static inline TempDir* dir_ = nullptr;
  static inline std::string error_;
};

// Each video's sequence header is parsed from offset 0, and the scan leaves the file position
// where it was.
TEST_F(MpegMediaTest, OpenScanReadsTheSequenceHeader) {
  for (const Media& m : kVideo) {
    SCOPED_TRACE(m.name);
    SFile f = sfopen(path(m.name).c_str());
    ASSERT_TRUE(f.valid());
    auto st = new_state();
    // 1 is expected for these video files; Mp3FromItsFirstFrame expects 0 for an MP3.
    ASSERT_EQ(_scan_seqhdr(*st, f, 0), 1);
    const MpegScanState& s = st->scan;
    EXPECT_EQ(s.horizontal_size, 352);
    EXPECT_EQ(s.vertical_size, 288);
    EXPECT_EQ(s.frame_rate, 3);  // 25 Hz
    EXPECT_GT(s.bit_rate, 0u);
    // The stored header starts with its start code, so byte 3 is 0xB3. Twelve bytes cover the
    // start code and the fixed fields.
    ASSERT_GE(s.seqhdr_len, 12u);
    EXPECT_EQ(s.seqhdr[3], 0xB3);
    // The position is back at 0, so later reads begin at the top of the file.
    EXPECT_EQ(tell(f), 0);
  }
}

// Starting at the top, each call must give one whole I-frame. The nth call must match the nth key
// frame ffmpeg decodes, until the file runs out.
TEST_F(MpegMediaTest, FastForwardSendsEachIframeAsOnePicture) {
  for (const Media& m : kVideo) {
    SCOPED_TRACE(m.name);
    SFile f = sfopen(path(m.name).c_str());
    auto st = new_state();
    ASSERT_EQ(_scan_seqhdr(*st, f, 0), 1);
    const bool mpeg1 = m.stream_type == 0;
    const auto iframes = grey_pictures(path(m.name), "", true);
    int frames = 0;
    int64_t last = 0;
    // The 100-step bound stops a scanner that never reports the end; nine I-frames are expected.
    for (int step = 0; step < 100; ++step) {
      MpegFastResult r = mpeg_fast_forward(*st, f);
      // Here the end must be size 0 with end_flag 0. end_flag 1 with size 0 marks a skipped
      // I-frame, which these files must not produce.
      if (r.size == 0) {
        EXPECT_EQ(r.end_flag, 0);
        break;
      }
      EXPECT_EQ(st->scan.stream_type, m.stream_type);
      const int64_t pos = tell(f);
      // Each step must move the file position forward, so no I-frame is sent twice.
      EXPECT_GT(pos, last);
      last = pos;
      ++frames;
      // MPEG-2 packets go out as they are, MPEG-1 packets as elementary stream; each
      // I-frame carries its own sequence header here.
      TempDir out;
      std::string file = out.file("frame", Bytes(st->output, st->output + r.size));
      EXPECT_EQ(picture_types(file, mpeg1 ? "mpegvideo" : "mpeg"), "I") << "step " << step;
      // The whole picture, to its last slice: the muxer starts the next picture inside a
      // packet, and the front of that packet is the I-frame's too.
      const auto shown = grey_pictures(file, mpeg1 ? "mpegvideo" : "mpeg");
      ASSERT_LT(size_t(step), iframes.size());
      ASSERT_FALSE(shown.empty()) << "step " << step;
      // A mean difference below one grey level per pixel counts as the same picture.
      EXPECT_LT(mean_difference(shown.back(), iframes[size_t(step)]), 1.0) << "step " << step;
    }
    // One step per I-frame: none skipped and none sent twice.
    EXPECT_EQ(frames, count_iframes(path(m.name)));
  }
}

// Starting from the end of each file, rewind steps back until offset 0, then returns nothing
// without an error.
TEST_F(MpegMediaTest, RewindFallsToTheStartAndStops) {
  for (const Media& m : kVideo) {
    SCOPED_TRACE(m.name);
    SFile f = sfopen(path(m.name).c_str());
    auto st = new_state();
    ASSERT_EQ(_scan_seqhdr(*st, f, 0), 1);
    ASSERT_EQ(sfseek(f, 0, 0, 2), 0);
    int64_t last = tell(f);
    int frames = 0;
    // Stops once the position reaches 0, or after 100 steps.
    for (int step = 0; step < 100 && last > 0; ++step) {
      MpegFastResult r = mpeg_fast_backward(*st, f);
      ASSERT_EQ(r.status, 0);
      const int64_t pos = tell(f);
      // Each step must move back, which also keeps the loop finite.
      EXPECT_LT(pos, last);
      last = pos;
      // A step may end without a picture, so only steps with output are counted.
      if (r.size) ++frames;
    }
    EXPECT_EQ(last, 0);
    // At most one I-frame may go without a picture on the way back.
    EXPECT_GE(frames, count_iframes(path(m.name)) - 1);
    // A further call at offset 0 gives no picture and status 0, and the position stays at the
    // start.
    MpegFastResult r = mpeg_fast_backward(*st, f);
    EXPECT_EQ(r.size, 0u);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tell(f), 0);
  }
}

// From mid-file, _round2if reports a position at or after the seek point. Fast forward from that
// position must then assemble an I-frame whose first packet is there.
TEST_F(MpegMediaTest, SeekRoundsToTheNextIframe) {
  for (const Media& m : kVideo) {
    SCOPED_TRACE(m.name);
    SFile f = sfopen(path(m.name).c_str());
    auto st = new_state();
    const int64_t size = sfsize(path(m.name).c_str());
    ASSERT_EQ(sfseek_abs(f, size / 2), 0);
    int64_t at = -1;
    // at starts at -1, so a value written through the pointer shows the call set it.
    ASSERT_TRUE(_round2if(*st, f, &at));
    EXPECT_GE(at, size / 2);
    // From there, fast forward gives the I-frame whose first packet is at that position.
    ASSERT_EQ(sfseek_abs(f, at), 0);
    ASSERT_GT(mpeg_fast_forward(*st, f).size, 0u);
    EXPECT_EQ(st->scan.index[0].position, at);
    // Near the end no whole I-frame follows.
    ASSERT_EQ(sfseek_abs(f, size - 100), 0);
    EXPECT_FALSE(_round2if(*st, f, &at));
  }
}

TEST_F(MpegMediaTest, Mp3FromItsFirstFrame) {
  struct Case {
    const char* name;
  } cases[] = {{"plain.mp3"}, {"tagged.mp3"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = read_file(path(c.name));
    ASSERT_GT(bytes.size(), 10u);
    // The ID3v2 tag's length: 10 header bytes and a syncsafe size.
    int64_t first = 0;
    if (bytes[0] == 'I' && bytes[1] == 'D' && bytes[2] == '3')
      first = 10 + ((bytes[6] << 21) | (bytes[7] << 14) | (bytes[8] << 7) | bytes[9]);
    // Only the tagged file may start with a tag, which also checks that the plain one has none.
    EXPECT_EQ(first > 0, std::string(c.name) == "tagged.mp3");
    SFile f = sfopen(path(c.name).c_str());
    auto st = new_state();
    // An audio-only file has no video sequence header.
    EXPECT_EQ(_scan_seqhdr(*st, f, 0), 0);
    ASSERT_TRUE(_scan_audhdr(*st, f, 0));
    EXPECT_EQ(tell(f), first);
    // Matches the -b:a 128k the file was made with.
    EXPECT_EQ(mpeg_audio_bit_rate(st->scan), 128);
  }
}

// Files cut at four points inside two system streams must let fast forward and rewind reach an end
// within 100 steps instead of looping.
TEST_F(MpegMediaTest, TruncatedStreamsEndCleanly) {
  const Bytes whole = read_file(path("m2.vob"));
  const Bytes mp1 = read_file(path("m1.mpg"));
  TempDir dir;
  for (const Bytes* src : {&whole, &mp1}) {
    // The cuts fall at 3000 bytes, an odd offset a third of the way in, one byte past half way,
    // and 1500 bytes before the end. For a 600000-byte file that gives 3000, 200777, 300001 and
    // 598500.
    for (size_t cut : {size_t{3000}, src->size() / 3 + 777, src->size() / 2 + 1, src->size() - 1500}) {
      SCOPED_TRACE(cut);
      SFile f = sfopen(dir.file("cut.mpg", Bytes(src->begin(), src->begin() + static_cast<long>(cut))).c_str());
      auto st = new_state();
      // The result is not checked; only that the stepping below ends is tested.
      _scan_seqhdr(*st, f, 0);
      ASSERT_EQ(sfseek(f, 0, 0, 0), 0);
      int steps = 0;
      while (steps++ < 100) {
        MpegFastResult r = mpeg_fast_forward(*st, f);
        // size 0 with end_flag 1 is a step without a picture, and the loop goes on; both 0 is the
        // end.
        if (r.size == 0 && r.end_flag == 0) break;
      }
      EXPECT_LT(steps, 100);
      ASSERT_EQ(sfseek(f, 0, 0, 2), 0);
      steps = 0;
      while (steps++ < 100 && tell(f) > 0) {
        MpegFastResult r = mpeg_fast_backward(*st, f);
        // A nonzero status also ends the rewind loop.
        if (r.status) break;
      }
      EXPECT_LT(steps, 100);
    }
  }
}

}  // namespace
}  // namespace zelsms
