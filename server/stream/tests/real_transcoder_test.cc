// A box playing AVI files through the real transcoder of the program folder; checked
// with ffprobe.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/sys/atoms.h"
#include "platform/sys/registry.h"
#include "server/stream/tests/stream_server_fixture.h"
#include "testkit/media_tools.h"
#include "testkit/netns.h"
#include "testkit/radio_server.h"

namespace zelsms::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kContinueAtom = "@SMS_CONTINUE@";

std::string probe(const std::string& args) {
  std::string out_file = fs::temp_directory_path() / ("probe" + std::to_string(::getpid()));
  qbx::testkit::run_command("ffprobe -v error " + args + " > '" + out_file + "' 2>/dev/null");
  std::string out = qbx::testkit::read_file(out_file);
  fs::remove(out_file);
  return out;
}

double probe_duration(const std::string& path, const std::string& format = "") {
  std::string f = format.empty() ? "" : "-f " + format + " ";
  return std::atof(probe(f + "-show_entries format=duration -of csv=p=0 '" + path + "'").c_str());
}

// A value of HKEY_LOCAL_MACHINE in the registry zelsms reads.
void set_dword(const char* key, const char* name, DWORD v) {
  HKEY k;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4), ERROR_SUCCESS);
  RegCloseKey(k);
}

// Reads a stream to its end as the box asks for it, into a file. Every read is answered
// within 5 s, also while one stream goes on alone: a full read of sound alone would take 20 s.
// Reads to the end; *ended_after (when given): how long after the last data the end came.
void read_to_end_promptly(qbx::box::StreamClient& b, const std::string& out,
                          std::chrono::steady_clock::duration* ended_after = nullptr) {
  std::ofstream f(out, std::ios::binary);
  auto last_data = std::chrono::steady_clock::now();
  for (int i = 0; i < 20000; ++i) {
    const auto asked = std::chrono::steady_clock::now();
    auto r = b.read(512 * 1024);
    ASSERT_TRUE(r.ok()) << "read " << i << ": " << r.error().message;
    const auto answered = std::chrono::steady_clock::now();
    EXPECT_LT(answered - asked, std::chrono::seconds(5)) << "read " << i;
    if (r->data.empty()) {
      if (ended_after) *ended_after = answered - last_data;
      return;
    }
    last_data = answered;
    f.write(reinterpret_cast<const char*>(r->data.data()), static_cast<std::streamsize>(r->data.size()));
  }
  ADD_FAILURE() << "no end after 20000 reads";
}

class RealTranscoderTest : public StreamServerTest {
 protected:
  void SetUp() override {
    StreamServerTest::SetUp();
    if (IsSkipped()) return;
    if (!fs::exists(folder_.path("libQbxTranscoder.so"))) GTEST_SKIP() << "no libQbxTranscoder.so in the program folder";
    clip_ = media("clip.avi");
    make_avi(clip_, "mpeg4", "libmp3lame");
    start();
  }
  void TearDown() override {
    while (auto a = qbx::sys::global_find_atom(kContinueAtom)) qbx::sys::global_delete_atom(a);
  }
  static void make_avi(const std::string& path, const char* video, const char* audio, int seconds = 20) {
    std::string cmd = std::string("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=352x288:rate=25 ") +
                      "-f lavfi -i sine=frequency=440:sample_rate=44100 -t " + std::to_string(seconds) + " -c:v " + video + " -c:a " + audio +
                      " -f avi '" + path + "'";
    ASSERT_EQ(qbx::testkit::run_command(cmd), 0) << cmd;
  }
  qbx::box::StreamClient box() {
    auto c = connect();
    c.set_timeout_ms(30000);
    return c;
  }
  // Reads until nothing more comes (or max bytes) into a file; the first read's position.
  std::int64_t read_into_file(qbx::box::StreamClient& b, const std::string& out, std::int64_t max = -1) {
    std::ofstream f(out, std::ios::binary);
    std::int64_t first = -1, got = 0;
    for (int i = 0; i < 5000 && (max < 0 || got < max); ++i) {
      auto r = b.read(256 * 1024);
      EXPECT_TRUE(r.ok());
      if (!r.ok() || r->data.empty()) break;
      if (first < 0) first = r->position;
      f.write(reinterpret_cast<const char*>(r->data.data()), static_cast<std::streamsize>(r->data.size()));
      got += static_cast<std::int64_t>(r->data.size());
    }
    return first;
  }
  std::string clip_;
};

TEST_F(RealTranscoderTest, PlaysAnAviAsAProgramStream) {
  auto b = box();
  auto open = b.open(clip_);
  ASSERT_TRUE(open.ok());
  ASSERT_EQ(open->header.status(), 0);
  EXPECT_EQ(open->kind(), 1);
  ASSERT_EQ(b.seek(0, 0)->status(), 0);
  std::string out = media("whole.mpg");
  read_into_file(b, out);
  EXPECT_EQ(probe("-show_entries format=format_name -of csv=p=0 '" + out + "'").substr(0, 4), "mpeg");
  EXPECT_NEAR(probe_duration(out), 20.0, 2.0);
}

TEST_F(RealTranscoderTest, SeekToTheMiddleStartsNearTenSeconds) {
  auto b = box();
  auto open = b.open(clip_);
  ASSERT_EQ(open->header.status(), 0);
  ASSERT_EQ(b.seek(open->size() / 2, 0)->status(), 0);
  std::string out = media("half.mpg");
  std::int64_t first = read_into_file(b, out);
  // The reply carries the transcoder's position, which runs ahead of the box by what the
  // ring and the graphs hold (a few seconds); the bytes themselves start at the middle.
  const double at = static_cast<double>(first) / static_cast<double>(open->size());
  EXPECT_GE(at, 0.45);
  EXPECT_LE(at, 0.85);
  EXPECT_NEAR(probe_duration(out), 10.0, 2.5);
}

TEST_F(RealTranscoderTest, FastForwardSendsPictures) {
  // Pictures come one per ten-second jump and the scan wants 128 KiB of them before the end:
  // a minute of clip leaves room for that.
  std::string longer = media("long.avi");
  make_avi(longer, "mpeg4", "libmp3lame", 60);
  auto b = box();
  auto open = b.open(longer);
  ASSERT_EQ(open->header.status(), 0);
  ASSERT_EQ(b.seek(0, 0)->status(), 0);
  auto f = b.fast(true);
  ASSERT_TRUE(f.ok());
  ASSERT_GT(f->data.size(), 0u);
  std::string out = media("frame.m2v");
  std::ofstream(out, std::ios::binary)
      .write(reinterpret_cast<const char*>(f->data.data()), static_cast<std::streamsize>(f->data.size()));
  std::string frames = probe("-f mpegvideo -count_frames -select_streams v:0 -show_entries "
                             "stream=nb_read_frames -of csv=p=0 '" + out + "'");
  EXPECT_GE(std::atoi(frames.c_str()), 1) << frames;
}

// Trick play as the box sees it, on a clip whose pictures show their own number. Fast
// forward moves on 10 s a picture; a rewind right after it, and play after either, go on
// from the last picture shown; a rewind from play goes back from what was played.
TEST_F(RealTranscoderTest, TrickPlayPicturesFollowTheKeys) {
  constexpr double kFrame = 1.0 / 25;
  const std::string clip = media("count.avi");
  ASSERT_TRUE(qbx::testkit::make_counting_clip(
      clip, 80, {"-c:v", "mpeg4", "-vtag", "DIVX", "-g", "25", "-q:v", "4", "-c:a", "libmp3lame", "-f", "avi"}));
  auto b = box();
  auto open = b.open(clip);
  ASSERT_EQ(open->header.status(), 0);
  ASSERT_EQ(b.seek(0, 0)->status(), 0);
  int step = 0;
  // The seconds of the first and the last picture of a stretch of play.
  auto play = [&] {
    const std::string out = media("play" + std::to_string(++step) + ".mpg");
    read_into_file(b, out, 256 * 1024);
    const auto pictures = qbx::testkit::counted_pictures(out);
    EXPECT_FALSE(pictures.empty()) << "step " << step;
    if (pictures.empty()) return std::pair{-1.0, -1.0};
    return std::pair{pictures.front() * kFrame, pictures.back() * kFrame};
  };
  // The second of the one picture a fast read brings.
  auto fast = [&](bool forward) {
    auto f = b.fast(forward);
    EXPECT_TRUE(f.ok());
    if (!f.ok()) return -1.0;
    const std::string out = media("fast" + std::to_string(++step) + ".mpg");
    std::ofstream(out, std::ios::binary)
        .write(reinterpret_cast<const char*>(f->data.data()), static_cast<std::streamsize>(f->data.size()));
    const auto pictures = qbx::testkit::counted_pictures(out, "mpeg");
    EXPECT_EQ(pictures.size(), 1u) << "step " << step;
    return pictures.empty() ? -1.0 : pictures.front() * kFrame;
  };
  const double played = play().second;
  const double f1 = fast(true), f2 = fast(true), f3 = fast(true);
  const double r1 = fast(false), r2 = fast(false);
  const auto [resumed, played2] = play();
  const double r3 = fast(false);
  const double f4 = fast(true);
  const double resumed2 = play().first;

  EXPECT_GT(f1, played);
  EXPECT_NEAR(f2, f1 + 10, kFrame);
  EXPECT_NEAR(f3, f2 + 10, kFrame);
  EXPECT_NEAR(r1, f3 - 10, kFrame) << "the turn goes back from the last picture shown";
  EXPECT_NEAR(r2, r1 - 10, kFrame);
  EXPECT_NEAR(resumed, r2, kFrame) << "play goes on from the last picture shown";
  EXPECT_LT(r3, played2) << "a rewind from play goes back";
  EXPECT_NEAR(f4, r3 + 10, kFrame);
  EXPECT_NEAR(resumed2, f4, kFrame);
}

// On a short clip the jumps soon pass the end: that fast read brings no picture and the
// play ends there, rather than showing a picture from before.
TEST_F(RealTranscoderTest, FastForwardPastTheEndOfAShortClipEndsThePlay) {
  const std::string clip = media("short.avi");
  ASSERT_TRUE(qbx::testkit::make_counting_clip(
      clip, 15, {"-c:v", "mpeg4", "-vtag", "DIVX", "-g", "25", "-q:v", "4", "-c:a", "libmp3lame", "-f", "avi"}));
  auto b = box();
  ASSERT_EQ(b.open(clip)->header.status(), 0);
  ASSERT_EQ(b.seek(0, 0)->status(), 0);
  const std::string start = media("start.mpg");
  read_into_file(b, start, 64 * 1024);
  const auto played = qbx::testkit::counted_pictures(start);
  ASSERT_FALSE(played.empty());
  std::vector<int> shown;
  for (int i = 0; i < 4; ++i) {
    auto f = b.fast(true);
    ASSERT_TRUE(f.ok());
    ASSERT_EQ(f->header.status(), 0);
    if (f->data.empty()) break;
    const std::string out = media("fast" + std::to_string(i) + ".mpg");
    std::ofstream(out, std::ios::binary)
        .write(reinterpret_cast<const char*>(f->data.data()), static_cast<std::streamsize>(f->data.size()));
    const auto pictures = qbx::testkit::counted_pictures(out, "mpeg");
    shown.push_back(pictures.empty() ? -1 : pictures.front());
  }
  // The jump goes 10 s on from where the transcoder stood, a few seconds ahead of the box.
  ASSERT_EQ(shown.size(), 1u) << "one jump fits in a 15 s clip, the second passes its end";
  EXPECT_GT(shown[0], played.back() + 10 * 25);
  EXPECT_LT(shown[0], 15 * 25);
  // Play after it: nothing more, the end.
  auto r = b.read(256 * 1024);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->data.empty()) << r->data.size() << " bytes after the end";
}

TEST_F(RealTranscoderTest, CloseAtFiveSecondsIsOfferedAgain) {
  qbx::sys::global_add_atom(kContinueAtom);
  auto b = box();
  auto open = b.open(clip_);
  ASSERT_EQ(open->header.status(), 0);
  ASSERT_EQ(b.seek(0, 0)->status(), 0);
  std::int64_t pos = 0;
  for (int i = 0; i < 2000 && pos < open->size() / 4; ++i) {
    auto r = b.read(64 * 1024);
    ASSERT_TRUE(r.ok());
    if (r->data.empty()) break;
    pos = r->position;
  }
  ASSERT_EQ(b.close(open->stream_id())->status(), 0);
  auto again = b.open(clip_);
  ASSERT_EQ(again->header.status(), 0);
  EXPECT_GT(again->dropoff(), 0);
  EXPECT_NEAR(static_cast<double>(again->dropoff()), static_cast<double>(pos), 0.1 * static_cast<double>(open->size()));
}

TEST_F(RealTranscoderTest, H264AviIsRefused) {
  std::string h264 = media("h264.avi");
  make_avi(h264, "libx264", "libmp3lame");
  auto b = box();
  auto open = b.open(h264);
  ASSERT_TRUE(open.ok());
  EXPECT_EQ(open->header.status(), 66);
}

// A file played to its end: every picture and all of the sound reach the box before the
// end is told, spanning what the source spans.
TEST_F(RealTranscoderTest, AFileReadToItsEndArrivesWhole) {
  const std::string picture = "testsrc=size=352x288:rate=25:duration=4";
  const std::string tone = "sine=frequency=440:sample_rate=44100:duration=4";
  struct Case {
    const char* name;
    std::vector<std::string> codecs;
  } cases[] = {
      {"divx.avi", {"-c:v", "mpeg4", "-vtag", "DIVX", "-c:a", "libmp3lame"}},
      {"clip.wmv", {"-c:v", "wmv2", "-c:a", "wmav2"}},
  };
  // zelsms goes on after each stream.
  qbx::sys::global_add_atom(kContinueAtom);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = media(c.name), out = media(std::string(c.name) + ".mpg");
    std::vector<std::string> args = {"-f", "lavfi", "-i", picture, "-f", "lavfi", "-i", tone};
    args.insert(args.end(), c.codecs.begin(), c.codecs.end());
    args.push_back(source);
    ASSERT_TRUE(qbx::testkit::run_ffmpeg(args));
    const std::string printed = media("printed.txt");
    const std::string cmd = "'" + folder_.path("box").string() + "' --server 127.0.0.1 --port " +
                            std::to_string(ports_.stream) + " play '" + source + "' --seek 0 --save '" + out + "' > '" +
                            printed + "'";
    ASSERT_EQ(qbx::testkit::run_command(cmd), 0) << qbx::testkit::read_file(printed);

    const qbx::testkit::MediaSpans want = qbx::testkit::media_spans(source), got = qbx::testkit::media_spans(out);
    ASSERT_GT(want.video.frames, 0);
    EXPECT_NEAR(got.video.span, want.video.span, 0.1);
    EXPECT_NEAR(got.audio.span, want.audio.span, 0.1);
    // The synchronisation may drop one picture at the start, where the sound starts later.
    EXPECT_GE(got.video.frames, want.video.frames - 1);
  }
}

// A file whose sound or picture ends long before the other plays whole through the
// server, and every read is answered while the longer stream goes on alone.
TEST_F(RealTranscoderTest, AStreamThatEndsEarlyLeavesTheOtherWholeAndNoReadWaitsForIt) {
  const struct {
    const char* name;
    int picture, sound;
  } layouts[] = {{"sound2.avi", 30, 2}, {"picture2.avi", 2, 30}};
  qbx::sys::global_add_atom(kContinueAtom);
  for (const auto& l : layouts) {
    SCOPED_TRACE(l.name);
    const std::string source = media(l.name), out = media(std::string(l.name) + ".mpg");
    ASSERT_TRUE(qbx::testkit::make_uneven_avi(source, l.picture, l.sound));
    auto b = box();
    auto open = b.open(source);
    ASSERT_EQ(open->header.status(), 0);
    ASSERT_EQ(b.seek(0, 0)->status(), 0);
    read_to_end_promptly(b, out);
    qbx::testkit::expect_whole(source, out, 0.3);
  }
}

// People's own files, a group of layouts to a run, each played to its end by a box: each
// stream spans what ffmpeg reads of the source, every picture shows in time, and no read
// waits. Every layout of the group plays, whatever the one before did.
class OwnFilesThroughServer : public StreamServerTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    StreamServerTest::SetUp();
    if (IsSkipped()) return;
    if (!fs::exists(folder_.path("libQbxTranscoder.so"))) GTEST_SKIP() << "no libQbxTranscoder.so in the program folder";
    start();
    qbx::sys::global_add_atom(kContinueAtom);  // zelsms goes on after each stream
  }
  void TearDown() override {
    while (auto a = qbx::sys::global_find_atom(kContinueAtom)) qbx::sys::global_delete_atom(a);
  }
  void play_whole(const qbx::testkit::NamedLayout& l) {
    const std::string source = media(l.layout.file_name(l.name)), out = media(l.name + ".mpg");
    ASSERT_TRUE(qbx::testkit::make_layout(source, l.layout));
    // Each open makes a transcoder, which reads these anew.
    if (l.layout.mhz) set_dword("HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", "~MHz", l.layout.mhz);
    if (l.layout.ntsc >= 0) set_dword("SOFTWARE\\Tarnwick\\Quorvale\\Transcode\\File", "bIsNTSC", DWORD(l.layout.ntsc));
    // zelsms serves each layout after the one before, whatever became of that.
    ASSERT_TRUE(zelsms_->running()) << "zelsms has ended; stderr: " << zelsms_->err();
    auto c = qbx::box::StreamClient::connect_from("127.0.0.1", "127.0.0.1", ports_.stream, 5000);
    ASSERT_TRUE(c.ok()) << c.error().message;
    auto b = std::move(c).value();
    b.set_timeout_ms(30000);
    auto open = b.open(source);
    ASSERT_TRUE(open.ok()) << open.error().message;
    ASSERT_EQ(open->header.status(), 0);
    EXPECT_EQ(open->kind(), l.layout.video_codec.empty() ? 2 : 1);
    auto seek = b.seek(0, 0);
    ASSERT_TRUE(seek.ok()) << seek.error().message;
    ASSERT_EQ(seek->status(), 0);
    std::chrono::steady_clock::duration ended_after{};
    read_to_end_promptly(b, out, &ended_after);
    // A file cut short ends with its data, not when the header said it would.
    if (l.layout.cut_at) {
      EXPECT_LT(ended_after, std::chrono::seconds(2));
    }
    const bool leaps = l.layout.times == qbx::testkit::Layout::Times::kPictureLeap;
    qbx::testkit::expect_whole(source, out, 0.3, leaps ? qbx::testkit::Layout::kLeapSeconds : 0);
    if (l.layout.video_codec.empty()) return;
    qbx::testkit::expect_every_picture(source, out, l.layout.picture_rate());
    qbx::testkit::expect_standard_picture(out, l.layout);
    if (l.layout.steady) qbx::testkit::expect_steady_pictures(source, out, l.layout);
  }
};

TEST_P(OwnFilesThroughServer, ArriveWholeAndNoReadWaits) {
  for (const qbx::testkit::NamedLayout& l : qbx::testkit::own_file_layouts()) {
    if (l.group != GetParam()) continue;
    SCOPED_TRACE(l.name);
    play_whole(l);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, OwnFilesThroughServer, ::testing::ValuesIn(qbx::testkit::own_file_groups()),
                         [](const auto& info) { return info.param; });

// Played from past the sound's end, as a drop-off may be, the pictures come, and a fast
// read from there shows one.
TEST_F(RealTranscoderTest, PastTheSoundsEndPlayAndFastReadsGoOn) {
  const std::string source = media("sound2.avi");
  ASSERT_TRUE(qbx::testkit::make_uneven_avi(source, 40, 2));
  auto b = box();
  auto open = b.open(source);
  ASSERT_EQ(open->header.status(), 0);
  ASSERT_EQ(b.seek(open->size() / 4, 0)->status(), 0);  // 10 s in
  auto r = b.read(512 * 1024);
  ASSERT_TRUE(r.ok());
  EXPECT_GT(r->data.size(), 0u);
  auto fast = b.fast(true);
  ASSERT_TRUE(fast.ok());
  ASSERT_GT(fast->data.size(), 0u);
  const std::string frame = media("past_sound.m2v");
  std::ofstream(frame, std::ios::binary)
      .write(reinterpret_cast<const char*>(fast->data.data()), static_cast<std::streamsize>(fast->data.size()));
  const std::string frames = probe("-f mpegvideo -count_frames -select_streams v:0 -show_entries "
                                   "stream=nb_read_frames -of csv=p=0 '" + frame + "'");
  EXPECT_GE(std::atoi(frames.c_str()), 1) << frames;
}

// A station file under the streaming root, played by the box program through the radio
// player of the real transcoder against a loopback radio server.
class RealRadioTest : public StreamServerTest {
 protected:
  void SetUp() override {
    StreamServerTest::SetUp();
    if (IsSkipped()) return;
    if (!fs::exists(folder_.path("libQbxTranscoder.so"))) GTEST_SKIP() << "no libQbxTranscoder.so in the program folder";
    start();
  }
  // A 6 s MP3 for the radio server to serve; empty when ffmpeg could not make it.
  std::string ServedMp3() {
    const std::string mp3 = media("served.mp3");
    const std::string make = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=6 "
                             "-c:a libmp3lame -b:a 96k '" + mp3 + "'";
    return qbx::testkit::run_command(make) == 0 ? mp3 : std::string();
  }
};

TEST_F(RealRadioTest, StationFilePlaysAsTheServedMp3) {
  const std::string mp3 = ServedMp3();
  ASSERT_FALSE(mp3.empty());
  qbx::testkit::RadioServer server(mp3, media(""));
  ASSERT_TRUE(server.started());
  const std::string station = media("Jazz.qbx");
  qbx::testkit::write_file(station, server.url("/stream") + "\r\n");

  const std::string out = media("radio.mpa"), printed = media("printed.txt");
  const std::string cmd = "'" + folder_.path("box").string() + "' --server 127.0.0.1 --port " +
                          std::to_string(ports_.stream) + " play '" + station + "' --seek 0 --out '" + out + "' > '" +
                          printed + "'";
  ASSERT_EQ(qbx::testkit::run_command(cmd), 0) << qbx::testkit::read_file(printed);
  const std::string text = qbx::testkit::read_file(printed);
  // Audio: kind 2 and 96 in the rate field.
  EXPECT_EQ(text.rfind("OPEN status=0 kind=2 width=426 height=200 rate=96 ", 0), 0u) << text;
  EXPECT_NE(text.find("SEEK status=0"), std::string::npos) << text;

  const std::string got = qbx::testkit::read_file(out), served = qbx::testkit::read_file(mp3);
  ASSERT_GT(got.size(), served.size() / 2);
  // The station's own bytes, one run of them, without the first chunk that only showed it was a stream.
  const std::size_t at = served.find(got);
  ASSERT_NE(at, std::string::npos);
  EXPECT_GT(at, 0u);
  EXPECT_EQ(probe("-show_entries stream=codec_name -of csv=p=0 '" + out + "'"), "mp3\n");
}

// A station whose playlist nests 20,000 levels deep: its one entry plays, and zelsms
// serves the next box as before.
TEST_F(RealRadioTest, DeeplyNestedAsxPlaysAndTheServerGoesOn) {
  const std::string mp3 = ServedMp3();
  ASSERT_FALSE(mp3.empty());
  qbx::testkit::RadioServer server(mp3, media(""));
  ASSERT_TRUE(server.started());
  std::string asx = "<asx version=\"3.0\">";
  for (int i = 0; i < 20000; ++i) asx += "<x>";
  asx += "<entry><ref href=\"" + server.url("/stream") + "\"/></entry>";
  for (int i = 0; i < 20000; ++i) asx += "</x>";
  asx += "</asx>";
  qbx::testkit::write_file(media("deep.asx"), asx);
  qbx::testkit::write_file(media("Deep.qbx"), server.url("/files/deep.asx") + "\r\n");
  qbx::testkit::write_file(media("Jazz.qbx"), server.url("/stream") + "\r\n");
  // As the engine asks while its box stays in the menu: zelsms goes on after a station.
  qbx::sys::global_add_atom(kContinueAtom);

  for (const char* station : {"Deep.qbx", "Jazz.qbx"}) {
    SCOPED_TRACE(station);
    const std::string out = media("radio.mpa"), printed = media("printed.txt");
    const std::string cmd = "'" + folder_.path("box").string() + "' --server 127.0.0.1 --port " +
                            std::to_string(ports_.stream) + " play '" + media(station) + "' --seek 0 --out '" + out +
                            "' > '" + printed + "'";
    ASSERT_EQ(qbx::testkit::run_command(cmd), 0) << qbx::testkit::read_file(printed);
    EXPECT_EQ(qbx::testkit::read_file(printed).rfind("OPEN status=0 kind=2 ", 0), 0u) << qbx::testkit::read_file(printed);
    EXPECT_GT(qbx::testkit::read_file(out).size(), 0u);
  }
}

}  // namespace
}  // namespace zelsms::test
