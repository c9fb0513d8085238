// Real streams made by ffmpeg, multiplexed and read back by ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <filesystem>

#include "filters/zelmux/mux_core.h"
#include "filters/zelmux/sample_input.h"
#include "filters/zelmux/tests/es_feed.h"
#include "filters/zelmux/tests/mux_test_util.h"
#include "testkit/command.h"
#include "testkit/media_tools.h"

namespace zelmux::test {
namespace {

// A suite fixture: it makes one temporary directory and encodes two 4-second sources into it once,
// MPEG-2 video at 352x288 and 25 fps with GOPs of 12 and two B-frames, and MP2 audio at 48 kHz and
// 192 kbit/s. Every test in the suite reads these files through dir_, and TearDownTestSuite
// deletes the directory and the string.
class MuxMedia : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/zelmux_media_XXXXXX";
    // mkdtemp fills in the XXXXXX of tmpl in place and returns null on failure, which ends setup
    // here.
    ASSERT_TRUE(::mkdtemp(tmpl));
    dir_ = new std::string(tmpl);
    // 4 s at 25 fps is 100 frames, the count ffprobe is later expected to read back.
    ASSERT_TRUE(qbx::testkit::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=352x288:rate=25", "-t", "4", "-c:v",
                                          "mpeg2video", "-g", "12", "-bf", "2", *dir_ + "/v.m2v"}));
    ASSERT_TRUE(qbx::testkit::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "4", "-c:a",
                                          "mp2", "-b:a", "192k", *dir_ + "/a.mp2"}));
  }
  static void TearDownTestSuite() {
    // The error_code overload keeps a failed removal from throwing during teardown.
    std::error_code ec;
    std::filesystem::remove_all(*dir_, ec);
    delete dir_;
  }
  static std::string* dir_;
};
std::string* MuxMedia::dir_ = nullptr;

// pes wraps every sample in a PES packet that carries its time; audio adds the MP2 stream; subs
// offers one subpicture per cycle; pack_size is both the pack length given to MuxCore and the size
// read_packs splits by.
struct Options {
  bool pes;
  bool audio;
  bool subs;
  size_t pack_size;
};

// Wraps a packet into a PES packet with its time as PTS, as a PES source would.
Bytes as_pes(uint8_t stream, const uint8_t* p, size_t n, int64_t t) {
  // The PES length field is 16 bits, and 14 covers the 6-byte start, 3 flag bytes and 5 PTS bytes.
  // A 70000-byte frame therefore gets length 0 (runs to the end), while smaller ones keep the
  // computed length (-1). A time of 0 or less sends no PTS.
  return pes(stream, Bytes(p, p + n), t > 0 ? std::optional<int64_t>(t) : std::nullopt, n + 14 > 0xFFFF ? 0 : -1);
}

Bytes mux_files(const std::string& dir, const Options& o) {
  VideoStreamQueue vq;
  AudioStreamQueue aq;
  SubtitleStore subs;
  EXPECT_TRUE(feed_file(dir + "/v.m2v", [&](const uint8_t* p, size_t n, int64_t t) {
    if (o.pes) {
      const Bytes b = as_pes(0xE0, p, n, t);
      // In PES mode the time travels in the PES header, so the sample time passed is 0 and the
      // flag says the bytes are PES.
      push_video_sample(vq, b.data(), b.size(), 0, true);
    } else {
      push_video_sample(vq, p, n, t, false);
    }
  }));
  if (o.audio) {
    EXPECT_TRUE(feed_file(dir + "/a.mp2", [&](const uint8_t* p, size_t n, int64_t t) {
      if (o.pes) {
        const Bytes b = as_pes(0xC0, p, n, t);
        push_audio_sample(aq, b.data(), b.size(), 0, true);
      } else {
        push_audio_sample(aq, p, n, t, false);
      }
    }));
  }
  RecordingSink sink;
  MuxCore core(sink, o.pack_size);
  MuxSources src{&vq, {}, o.subs ? &subs : nullptr};
  if (o.audio) src.audio.push_back(&aq);
  const MuxPause no_pause = [](int) { return false; };
  EXPECT_TRUE(core.start(src, no_pause));
  // Each cycle offers one subpicture stamped 43200 ticks (0.48 s at 90 kHz) after the previous
  // one, until a cycle returns anything but kWritten.
  for (int64_t t = 0;; t += 43200) {
    if (o.subs) {
      const Bytes s = dvd_subpicture_packet(t);
      subs.offer(s.data(), s.size());
    }
    if (core.cycle(no_pause) != CycleResult::kWritten) break;
  }
  EXPECT_EQ(core.finish(), WriteStatus::kOk);
  return sink.out;
}

TEST_F(MuxMedia, FfprobeReadsEveryFrame) {
  // The cases are: elementary with audio, PES with audio, video only, elementary with audio and
  // subtitles, and everything as PES in 2324-byte packs.
  const Options cases[] = {
      {false, true, false, 2048}, {true, true, false, 2048}, {false, false, false, 2048},
      {false, true, true, 2048},  {true, true, true, 2324},
  };
  for (const Options& o : cases) {
    SCOPED_TRACE(::testing::Message() << "pes " << o.pes << " audio " << o.audio << " subs " << o.subs << " size "
                                      << o.pack_size);
    const Bytes out = mux_files(*dir_, o);
    std::vector<PackInfo> packs;
    std::vector<PesInfo> pes;
    std::string why;
    ASSERT_TRUE(read_packs(out, o.pack_size, &packs, &pes, &why)) << why;
    // Every tref 0 picture with a PTS lies 0.6 s after the SCR of its GOP's first pack.
    int64_t gop_scr = -1;
    size_t checked = 0;
    for (const PesInfo& e : pes) {
      if (e.stream != 0xE0) continue;
      // A video packet with pstd set and no PTS is taken as the start of a GOP, and the SCR of its
      // pack becomes the reference.
      if (e.pstd && !e.pts) gop_scr = packs[e.pack].scr;
      const Bytes& b = e.payload;
      // Payload opening with 00 00 01 00 is a picture header; temporal_reference is the next 10
      // bits, so b[4] == 0 and the top two bits of b[5] being clear mean tref 0.
      if (e.pts && b.size() >= 6 && b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == 0 && b[4] == 0 &&
          (b[5] & 0xC0) == 0) {
        // 54000 ticks is 0.6 s at 90 kHz.
        EXPECT_EQ(*e.pts, static_cast<int64_t>(psfmt::clock33(gop_scr + 54000)));
        ++checked;
      }
    }
    // 100 frames in GOPs of 12 make 9 GOPs, and at least 8 of their tref 0 pictures must be
    // checked.
    EXPECT_GE(checked, 8u);

    const std::string file = *dir_ + "/out.mpg";
    write_file(file, out);
    const qbx::testkit::Ran frames = qbx::testkit::run_shell(
        "ffprobe -v error -select_streams v -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " + file);
    EXPECT_EQ(frames.code, 0);
    // ffprobe prints the frame count followed by a comma, and only the first four characters are
    // compared.
    EXPECT_EQ(frames.out.substr(0, 4), "100,") << frames.out;
    const std::string streams =
        qbx::testkit::run_shell("ffprobe -v error -show_entries stream=codec_name,id -of csv=p=0 " + file + " | sort").out;
    // ffprobe reports the PES stream ids 0x1e0 and 0x1c0, and sub-stream 0x20 for the subtitles.
    EXPECT_NE(streams.find("mpeg2video,0x1e0"), std::string::npos) << streams;
    EXPECT_EQ(streams.find("mp2,0x1c0") != std::string::npos, o.audio) << streams;
    EXPECT_EQ(streams.find("dvd_subtitle,0x20") != std::string::npos, o.subs) << streams;
    // Errors are redirected into out, so with -v error an empty output means the whole file
    // decoded without a message.
    const qbx::testkit::Ran decoded = qbx::testkit::run_shell("ffmpeg -v error -i " + file + " -f null - 2>&1");
    EXPECT_EQ(decoded.code, 0);
    EXPECT_EQ(decoded.out, "");
  }
}

}  // namespace
}  // namespace zelmux::test
