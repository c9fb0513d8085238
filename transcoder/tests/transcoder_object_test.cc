// QbxTranscoder as its clients see it: created by class id in the installed program folder
// and driven by trclient; the MPEG it hands out checked with ffprobe.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/sys/registry.h"
#include "testkit/media_tools.h"
#include "testkit/program_folder.h"
#include "testkit/radio_server.h"
#include "testkit/running_program.h"
#include "testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using qbx::testkit::capture_output;
using qbx::testkit::run_ffmpeg;

// HRESULT values as trclient prints them, compared with Line::code.
constexpr unsigned kEFail = 0x80004005, kENotImpl = 0x80004001, kEInvalidArg = 0x80070057;
// Positions and durations count 100 ns units, so one second is 10,000,000.
constexpr long long kSecond = 10000000;

// One row of trclient's output: the call's name, its result code read as hex, and the rest of the
// row.
struct Line {
  std::string name;
  unsigned code = 0;
  std::string value;
};

// The lines of one run, in order.
struct Calls {
  std::vector<Line> lines;
  // Empty when wait_exit gives no exit code.
  std::optional<int> exit_code;
  // The n-th line of that name (0: the first).
  const Line& line(const std::string& name, int n = 0) const {
    // A missing line comes back with the code 0xFFFFFFFF, which matches neither success nor any
    // code the tests expect, and with an empty value, which number reads as 0.
    static const Line none{"", 0xFFFFFFFF, ""};
    // The post-decrement counts matches down: with n = 1 the first match turns n into 0 and is
    // skipped, and the second match is returned.
    for (const Line& l : lines)
      if (l.name == name && n-- == 0) return l;
    return none;
  }
  // atoll gives 0 both for a value that is not a number and for a missing line.
  long long number(const std::string& name, int n = 0) const { return std::atoll(line(name, n).value.c_str()); }
};

void set_dword(const char* key, const char* name, DWORD v) {
  HKEY k;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
  // Copies the DWORD's four bytes in host byte order.
  ASSERT_EQ(RegSetValueEx(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4), ERROR_SUCCESS);
  RegCloseKey(k);
}
constexpr const char* kFileKey = "SOFTWARE\\Tarnwick\\Quorvale\\Transcode\\File";
constexpr const char* kDebugKey = "SOFTWARE\\Tarnwick\\Quorvale\\Debug";

bool key_exists(const std::string& path) {
  HKEY k;
  // Looks under HKEY_CLASSES_ROOT, where the registration test expects the class keys.
  if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

// Per-frame values of an ffprobe filter on the file: (time, value) pairs.
std::vector<std::pair<double, double>> frame_values(const std::string& graph, const std::string& tag) {
  // The file is read through an ffprobe lavfi graph, and each frame prints its pts_time and the
  // tag's value; rows without a comma carry no tag value and are skipped.
  std::string out = capture_output({"ffprobe", "-v", "error", "-f", "lavfi", "-i", graph, "-show_entries",
                                    "frame=pts_time:frame_tags=" + tag, "-of", "csv=p=0"});
  std::vector<std::pair<double, double>> values;
  std::istringstream in(out);
  std::string row;
  while (std::getline(in, row)) {
    size_t comma = row.find(',');
    if (comma == std::string::npos) continue;
    std::string v = row.substr(comma + 1);
    // A tag of -inf, which is what a silent window's RMS level reads, becomes -1000, so it counts
    // as below any threshold used here.
    values.push_back({std::atof(row.c_str()), v == "-inf" ? -1000 : std::atof(v.c_str())});
  }
  return values;
}

// When the first white frame shows and when the first tone sounds.
double first_white(const std::string& file) {
  // An average luma above 100 counts as white; -1 means no such frame.
  for (auto [t, y] : frame_values("movie=" + file + ",signalstats", "lavfi.signalstats.YAVG"))
    if (y > 100) return t;
  return -1;
}
double first_tone(const std::string& file) {
  // asetnsamples=441 cuts the sound into windows of 441 samples (10 ms at 44100 Hz), and reset=1
  // measures each window alone, so the first window louder than -30 dB marks the tone's start to
  // within one window.
  for (auto [t, rms] : frame_values("amovie=" + file + ",asetnsamples=441,astats=metadata=1:reset=1",
                                    "lavfi.astats.Overall.RMS_level"))
    if (rms > -30) return t;
  return -1;
}

class TranscoderObject : public ::testing::Test {
 protected:
  // One program folder serves the whole suite and is applied to this process before any test runs;
  // its media folder caches the ffmpeg fixtures across tests.
  static void SetUpTestSuite() {
    folder_ = new qbx::testkit::ProgramFolder;
    folder_->apply_to_this_process();
    fs::create_directories(folder_->work() / "media");
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  void SetUp() override {
    // Resets the values tests change, so each test starts from a 3000 MHz clock, NTSC output and
    // no shadow file.
    set_dword("HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", "~MHz", 3000);
    set_dword(kFileKey, "bIsNTSC", 1);
    set_dword(kDebugKey, "OutputTranscodeMedia", 0);
  }

  // The fixture of that name, made with ffmpeg the first time it is asked for.
  static std::string media(const std::string& name) {
    const std::string path = folder_->work().string() + "/media/" + name;
    // A fixture is made once and then reused by later tests and cases.
    if (fs::exists(path)) return path;
    // Two lavfi inputs, picture then sound, encoded as MPEG-4 video tagged DIVX with MP3 sound;
    // the caller appends the output path.
    auto av = [](const std::string& video, const std::string& audio) {
      return std::vector<std::string>{"-f", "lavfi", "-i", video, "-f", "lavfi", "-i", audio,
                                      "-c:v", "mpeg4", "-vtag", "DIVX", "-c:a", "libmp3lame"};
    };
    // A white frame and a tone at 2 s; one stream starts 0.5 s after the other.
    const std::string flash =
        "color=black:size=320x240:rate=25:duration=3.5,drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='between(t,";
    // The caller appends the duration; a volume filter then silences all but a window of 0.1 s.
    const std::string tone = "sine=f=1000:sample_rate=44100:duration=";
    // WMV2 and WMA2 in ASF; passthrough keeps the input's frame times, so the start offset given
    // by -itsoffset reaches the file.
    const std::vector<std::string> wm = {"-fps_mode", "passthrough", "-c:v", "wmv2", "-c:a", "wmav2", "-f", "asf"};
    std::vector<std::string> args;
    if (name == "ntsc.avi") {
      args = av("testsrc=size=640x480:rate=30000/1001:duration=3", "sine=sample_rate=44100:duration=3");
    } else if (name == "wide.avi" || name == "wide_odd.avi") {
      const std::string size = name == "wide.avi" ? "1280x720" : "1283x721";
      args = av("testsrc=size=" + size + ":rate=25:duration=2", "sine=sample_rate=44100:duration=2");
    } else if (name == "thirty.avi") {
      args = av("testsrc=size=320x240:rate=30000/1001:duration=30", "sine=sample_rate=48000:duration=30");
    } else if (name == "long.avi") {
      args = av("testsrc=size=160x120:rate=25:duration=60", "sine=sample_rate=44100:duration=60");
    } else if (name == "half.avi") {
      args = av("color=white:size=320x240:rate=25:duration=2,drawbox=x=0:y=ih/2:w=iw:h=ih/2:color=black:t=fill",
                "sine=sample_rate=44100:duration=2");
    } else if (name == "colours.avi" || name == "colours_odd.avi") {
      // Red on the left, blue on the right; the odd size is carried as RGB, the even one as YV12.
      const bool odd = name == "colours_odd.avi";
      args = {"-f", "lavfi", "-i",
              std::string("color=red:rate=25:duration=1:size=") + (odd ? "319x239" : "320x240") +
                  ",drawbox=x=iw/2:y=0:w=iw/2:h=ih:color=blue:t=fill",
              "-f", "lavfi", "-i", "sine=sample_rate=44100:duration=1", "-c:a", "libmp3lame"};
      for (const char* a : {"-c:v", odd ? "ffv1" : "mpeg4", "-pix_fmt", "yuv420p"}) args.push_back(a);
    } else if (name == "video_late.wmv") {
      // The picture is shifted 0.5 s later, so its white at 1.5 s of its own time and the tone at
      // 2 s both fall at 2 s of the file, while the picture starts 0.5 s after the sound.
      args = {"-itsoffset", "0.5", "-f", "lavfi", "-i", flash + "1.5,1.539)'", "-f", "lavfi", "-i",
              tone + "4,volume=volume=0:enable='not(between(t,2,2.1))'"};
      args.insert(args.end(), wm.begin(), wm.end());
    } else if (name == "audio_late.wmv") {
      // The mirror case: the white is at 2 s and the sound is shifted 0.5 s, so its tone at 1.5 s
      // also lands at 2 s, and the sound starts 0.5 s after the picture.
      args = {"-f", "lavfi", "-i", flash + "2,2.039)'", "-itsoffset", "0.5", "-f", "lavfi", "-i",
              tone + "3.5,volume=volume=0:enable='not(between(t,1.5,1.6))'"};
      args.insert(args.end(), wm.begin(), wm.end());
    } else if (name == "end.avi") {
      args = av("testsrc=size=352x288:rate=25:duration=3", "sine=sample_rate=44100:duration=3");
    } else if (name == "end.wmv") {
      args = {"-f", "lavfi", "-i", "testsrc=size=352x288:rate=25:duration=3", "-f", "lavfi", "-i",
              "sine=sample_rate=44100:duration=3"};
      args.insert(args.end(), wm.begin(), wm.end());
    } else if (name == "truncated.avi") {
      // Makes ntsc.avi first if it is not there yet, then keeps only the first half of its bytes,
      // cutting the file off in the middle of its streams.
      std::ifstream in(media("ntsc.avi"), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::ofstream(path, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
      return path;
    }
    args.push_back(path);
    // A failed run is reported with the fixture's name, but the path is still returned and the
    // test goes on to fail on its own checks.
    EXPECT_TRUE(run_ffmpeg(args)) << name;
    return path;
  }
  static std::string out_file(const std::string& name) { return folder_->work().string() + "/" + name; }

  // trclient gets the input file, the output path and then the calls in order; it has 240 s to
  // finish, and each row it prints becomes a Line.
  static Calls trclient(const std::string& file, const std::string& out, std::vector<std::string> calls) {
    calls.insert(calls.begin(), {file, out});
    qbx::testkit::StartOptions options;
    options.args = calls;
    qbx::testkit::RunningProgram p(*folder_, "trclient", options);
    Calls r;
    r.exit_code = p.wait_exit(std::chrono::seconds(240));
    std::istringstream in(p.out());
    std::string row;
    while (std::getline(in, row)) {
      std::istringstream fields(row);
      Line l;
      std::string code;
      fields >> l.name >> code;
      // The code is read as hex; a row with no code gives 0.
      l.code = unsigned(std::strtoul(code.c_str(), nullptr, 16));
      // std::ws drops the spaces before the value, and getline keeps the rest whole, inner spaces
      // included, as in "0 0" or a playlist entry's title followed by its URL.
      std::getline(fields >> std::ws, l.value);
      r.lines.push_back(l);
    }
    return r;
  }

  static qbx::testkit::ProgramFolder* folder_;
};
qbx::testkit::ProgramFolder* TranscoderObject::folder_ = nullptr;

TEST_F(TranscoderObject, NewObjectAnswersByMode) {
  Calls r = trclient("-", out_file("none.mpg"),
                   {"Start", "Stop", "Pause", "Resume", "FastForward=10", "StartSeeking=1", "StopSeeking", "GetDuration",
                    "Ctrl=7", "SetVideoFormat=1", "NumRadioPlaylistEntries", "GetRadioPlaylistEntry=0",
                    "CanTranscodeRadio=missing.qbx"});
  ASSERT_EQ(r.exit_code, 0);
  // With "-" as the file, Start and the other run-state calls fail with E_FAIL, while FastForward
  // answers E_NOTIMPL.
  for (const char* name : {"Start", "Stop", "Pause", "Resume", "StartSeeking", "StopSeeking"})
    EXPECT_EQ(r.line(name).code, kEFail) << name;
  EXPECT_EQ(r.line("FastForward").code, kENotImpl);
  EXPECT_EQ(r.line("GetDuration").code, 0u);
  EXPECT_EQ(r.number("GetDuration"), 0);
  EXPECT_EQ(r.line("Ctrl").code, 0u);
  EXPECT_EQ(r.number("Ctrl"), 0);
  EXPECT_EQ(r.line("SetVideoFormat").code, 0u);
  // The radio player answers in every mode: nothing opened yet, then a station file that is not there.
  EXPECT_EQ(r.line("NumRadioPlaylistEntries").code, 0u);
  EXPECT_EQ(r.number("NumRadioPlaylistEntries"), 0);
  EXPECT_EQ(r.line("GetRadioPlaylistEntry").code, kEInvalidArg);
  EXPECT_EQ(r.line("CanTranscodeRadio").code, kEInvalidArg);
}

TEST_F(TranscoderObject, RadioModeLeavesTrickPlayToFilesButAnswersPositions) {
  const std::string station = out_file("trick.qbx");
  // The station file holds a single URL line; the calls below only need CanTranscodeRadio to
  // accept the file.
  qbx::testkit::write_file(station, "http://127.0.0.1:9/stream\r\n");
  Calls r = trclient("-", out_file("radio_modes.mpg"),
                     {"CanTranscodeRadio=" + station, "StartSeeking=1", "StopSeeking", "FastForward=10", "FastRewind=10",
                      "NormalSpeed", "SetClock=1", "SetAVSync=1", "GetPosition", "GetDuration"});
  ASSERT_EQ(r.exit_code, 0);
  ASSERT_EQ(r.line("CanTranscodeRadio").code, 0u);
  // In radio mode every trick-play call and every clock and sync call answers E_NOTIMPL.
  for (const char* name : {"StartSeeking", "StopSeeking", "FastForward", "FastRewind", "NormalSpeed", "SetClock",
                           "SetAVSync"})
    EXPECT_EQ(r.line(name).code, kENotImpl) << name;
  // The file transcoder's empty graph still answers.
  EXPECT_EQ(r.line("GetPosition").code, 0u);
  EXPECT_EQ(r.number("GetPosition"), 0);
  EXPECT_EQ(r.line("GetDuration").code, 0u);
}

// Only ".qbx" and ".QBX" name a station file; any other spelling is a link, here a local
// playlist whose first line is no playlist at all.
TEST_F(TranscoderObject, StationFileIsToldByTwoSpellingsOnly) {
  const struct {
    const char* name;
    long long entries;
  } cases[] = {{"lower.qbx", 1}, {"upper.QBX", 1}, {"mixed.Qbx", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string station = out_file(c.name);
    qbx::testkit::write_file(station, "http://127.0.0.1:9/stream\r\n");
    Calls r = trclient("-", out_file("spelling.mpa"), {"CanTranscodeRadio=" + station, "NumRadioPlaylistEntries"});
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.line("CanTranscodeRadio").code, 0u);
    EXPECT_EQ(r.number("NumRadioPlaylistEntries"), c.entries);
  }
}

TEST_F(TranscoderObject, StationFileDeliversOneContiguousRunOfTheStream) {
  const std::string mp3 = out_file("served.mp3");
  // Six seconds of MP3, served by a local server, of which a run of about 5 s is read.
  ASSERT_TRUE(run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=6", "-c:a", "libmp3lame", "-b:a", "96k", mp3}));
  qbx::testkit::RadioServer server(mp3, folder_->work().string());
  ASSERT_TRUE(server.started());
  const std::string station = out_file("station.qbx");
  qbx::testkit::write_file(station, server.url("/stream") + "\r\n");
  const std::string out = out_file("station.mpa");
  Calls r = trclient("-", out, {"CanTranscodeRadio=" + station, "Start", "sleep=5000", "Stop", "bytes"});
  ASSERT_EQ(r.exit_code, 0);
  ASSERT_EQ(r.line("CanTranscodeRadio").code, 0u);
  ASSERT_EQ(r.line("Start").code, 0u);
  const std::string got = qbx::testkit::read_file(out), served = qbx::testkit::read_file(mp3);
  // More than half of the served file must arrive, so the match below covers a long run and not
  // just a few bytes.
  ASSERT_GT(got.size(), served.size() / 2);
  // The first chunk only shows that the answer is a stream; the rest arrives unchanged.
  const size_t at = served.find(got);
  ASSERT_NE(at, std::string::npos);
  // A match at offset 0 would mean the first chunk reached the output too.
  EXPECT_GT(at, 0u);
  EXPECT_EQ(qbx::testkit::probe(out)["streams.stream.0.codec_name"], "mp3");
}

TEST_F(TranscoderObject, PlaylistLinkListsItsEntries) {
  // The served stream is empty; the server is there for its /files/ path, which serves the work
  // folder where two.pls is written.
  qbx::testkit::write_file(out_file("none.mp3"), "");
  qbx::testkit::RadioServer server(out_file("none.mp3"), folder_->work().string());
  ASSERT_TRUE(server.started());
  // Entry 1 has a title and entry 2 has none, so entry 2 is named "Stream 2"; each entry keeps its
  // URL as written, scheme included.
  qbx::testkit::write_file(out_file("two.pls"),
                           "[playlist]\nNumberOfEntries=2\nFile1=http://127.0.0.1:9/a\nTitle1=First\n"
                           "File2=mms://127.0.0.1/b\n");
  Calls r = trclient("-", out_file("list.mpa"),
                     {"CanTranscodeRadio=" + server.url("/files/two.pls"), "NumRadioPlaylistEntries",
                      "GetRadioPlaylistEntry=0", "GetRadioPlaylistEntry=1", "GetRadioPlaylistEntry=2",
                      "GetRadioPlaylistEntry=-1"});
  ASSERT_EQ(r.exit_code, 0);
  ASSERT_EQ(r.line("CanTranscodeRadio").code, 0u);
  EXPECT_EQ(r.number("NumRadioPlaylistEntries"), 2);
  EXPECT_EQ(r.line("GetRadioPlaylistEntry", 0).value, "First http://127.0.0.1:9/a");
  EXPECT_EQ(r.line("GetRadioPlaylistEntry", 1).value, "Stream 2 mms://127.0.0.1/b");
  // An index past the count and a negative index are both refused.
  EXPECT_EQ(r.line("GetRadioPlaylistEntry", 2).code, kEInvalidArg);
  EXPECT_EQ(r.line("GetRadioPlaylistEntry", 3).code, kEInvalidArg);
}

TEST_F(TranscoderObject, EncodesProgramStreamAtTheStandardsSizesAndRates) {
  struct Case {
    DWORD ntsc;
    const char* source;
    const char* size;
    const char* rate;
    double duration;  // of the source; 0: not checked
  } cases[] = {
      {1, "ntsc.avi", "720x480", "30000/1001", 0},
      {0, "ntsc.avi", "720x576", "25/1", 0},
      {0, "thirty.avi", "352x288", "25/1", 30.0},
  };
  // NTSC output is 720x480 at 30000/1001 and PAL output is 720x576 at 25; thirty.avi, 30 s long,
  // comes out at 352x288 and is the only case whose length is checked.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + (c.ntsc ? " NTSC" : " PAL"));
    set_dword(kFileKey, "bIsNTSC", c.ntsc);
    const std::string out = out_file(std::string(c.ntsc ? "ntsc_" : "pal_") + c.source + ".mpg");
    // The calls run in the order given; "end" waits for the end of the stream, as in the other
    // runs.
    Calls r = trclient(media(c.source), out, {"SetClock=0", "Start", "end", "Stop"});
    ASSERT_EQ(r.exit_code, 0);
    ASSERT_EQ(r.line("CanTranscodeFile").code, 0u);
    ASSERT_EQ(r.line("Start").code, 0u);
    auto p = qbx::testkit::probe(out, {"-count_frames"});
    EXPECT_EQ(p["format.format_name"], "mpeg");
    // Streams 1 and 2 are the video and the sound; stream 0 is not checked.
    EXPECT_EQ(p["streams.stream.1.codec_name"] + "," + p["streams.stream.2.codec_name"], "mpeg2video,mp2");
    EXPECT_EQ(p["streams.stream.1.width"] + "x" + p["streams.stream.1.height"], c.size);
    EXPECT_EQ(p["streams.stream.1.r_frame_rate"], c.rate);
    if (c.duration > 0) {
      // Frames are timed by count: the frames written give the picture's length.
      const double seconds = std::atof(p["streams.stream.1.nb_read_frames"].c_str()) / 25.0;
      EXPECT_NEAR(seconds, c.duration, c.duration * 0.02);
    }
  }
}

// Chunks the client cannot write are not lost quietly: trclient ends with 1.
TEST_F(TranscoderObject, AClientThatCannotWriteItsOutputEndsWithOne) {
  // /dev/full fails every write, so each chunk handed to the client is lost; Start still succeeds
  // and the exit code carries the failure.
  Calls r = trclient(media("ntsc.avi"), "/dev/full", {"SetClock=0", "Start", "end", "Stop"});
  EXPECT_EQ(r.line("Start").code, 0u);
  EXPECT_EQ(r.exit_code, 1);
}

// The sequence header carries the picture's display aspect whatever its coded size: a
// height halved for a slow processor still shows 4:3, a wide picture scaled into the
// standard's frame 16:9.
TEST_F(TranscoderObject, OutputKeepsThePicturesDisplayAspect) {
  struct Case {
    DWORD ntsc, mhz;
    const char* source;
    const char* size;
    const char* aspect;
  } cases[] = {
      {1, 3000, "ntsc.avi", "720x480", "4:3"},
      {1, 2000, "ntsc.avi", "720x240", "4:3"},
      {0, 3000, "wide.avi", "720x576", "16:9"},  // larger than the box shows: scaled down
      {1, 3000, "wide.avi", "720x480", "16:9"},
      {0, 3000, "wide_odd.avi", "720x576", "16:9"},  // an odd size comes as RGB
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " at " + std::to_string(c.mhz) + " MHz");
    set_dword(kFileKey, "bIsNTSC", c.ntsc);
    // The registry clock sets the processor speed for the case; at 2000 MHz the NTSC height is
    // halved to 720x240 while the aspect stays 4:3.
    set_dword("HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", "~MHz", c.mhz);
    const std::string out = out_file("aspect_" + std::to_string(c.mhz) + "_" + std::to_string(c.ntsc) + "_" + c.source + ".mpg");
    Calls r = trclient(media(c.source), out, {"SetClock=0", "Start", "end", "Stop"});
    ASSERT_EQ(r.exit_code, 0);
    ASSERT_EQ(r.line("CanTranscodeFile").code, 0u);
    auto p = qbx::testkit::probe(out);
    EXPECT_EQ(p["streams.stream.1.width"] + "x" + p["streams.stream.1.height"], c.size);
    EXPECT_EQ(p["streams.stream.1.display_aspect_ratio"], c.aspect);
  }
}

TEST_F(TranscoderObject, StreamsStartingApartStayInStep) {
  set_dword(kFileKey, "bIsNTSC", 0);
  for (const char* source : {"video_late.wmv", "audio_late.wmv"}) {
    SCOPED_TRACE(source);
    const std::string in = media(source);
    // The gap is measured on the source rather than taken as 0, so each fixture's own frame and
    // window rounding cancels out.
    const double source_gap = first_white(in) - first_tone(in);
    const std::string out = out_file(std::string(source) + ".mpg");
    Calls r = trclient(in, out, {"SetClock=0", "Start", "end", "Stop"});
    ASSERT_EQ(r.line("Start").code, 0u);
    const double white = first_white(out), tone = first_tone(out);
    ASSERT_GT(white, 0);
    ASSERT_GT(tone, 0);
    // 80 ms is two frames at 25 frames a second.
    EXPECT_NEAR(white - tone, source_gap, 0.080);
  }
}

TEST_F(TranscoderObject, PictureStaysTheRightWayUp) {
  const std::string out = out_file("half.mpg");
  Calls r = trclient(media("half.avi"), out, {"SetClock=0", "Start", "end", "Stop"});
  ASSERT_EQ(r.line("Start").code, 0u);
  // One frame as 16 rows of luma: the picture sits inside the letterbox bars.
  std::string gray = capture_output({"ffmpeg", "-v", "error", "-i", out, "-frames:v", "1", "-vf",
                                     "scale=16:16,format=gray", "-f", "rawvideo", "-"});
  // 16 × 16 pixels, one luma byte each.
  ASSERT_EQ(gray.size(), 256u);
  // Byte y*16+8 is the middle column of row y.
  auto row = [&](int y) { return static_cast<unsigned char>(gray[size_t(y * 16 + 8)]); };
  // Row 5 lies in the white top half and row 10 in the black bottom half, so the picture is not
  // flipped.
  EXPECT_GT(row(5), 180);
  EXPECT_LT(row(10), 60);
}

TEST_F(TranscoderObject, ColoursKeepTheirPlaces) {
  for (const char* source : {"colours.avi", "colours_odd.avi"}) {
    SCOPED_TRACE(source);
    const std::string out = out_file(std::string(source) + ".mpg");
    Calls r = trclient(media(source), out, {"SetClock=0", "Start", "end", "Stop"});
    ASSERT_EQ(r.line("Start").code, 0u);
    // One frame as 16 x 16 RGB: the picture, 352 pixels wide with its bars, red then blue.
    std::string rgb = capture_output({"ffmpeg", "-v", "error", "-i", out, "-frames:v", "1", "-vf",
                                      "scale=16:16,format=rgb24", "-f", "rawvideo", "-"});
    // 16 × 16 pixels of three bytes each.
    ASSERT_EQ(rgb.size(), 768u);
    // Row 8, column x, channel c, where 0 is red and 2 is blue.
    auto at = [&](int x, int c) { return static_cast<unsigned char>(rgb[size_t((8 * 16 + x) * 3 + c)]); };
    // Column 4 lies in the left, red half and column 12 in the right, blue half.
    EXPECT_GT(at(4, 0), 180);
    EXPECT_LT(at(4, 2), 80);
    EXPECT_LT(at(12, 0), 80);
    EXPECT_GT(at(12, 2), 180);
  }
}

TEST_F(TranscoderObject, ControlFollowsTheRunStates) {
  // Each call's line is found by its name and count, so Stop 0 is the first Stop, Stop 1 the
  // second, and so on.
  Calls r = trclient(media("long.avi"), out_file("control.mpg"),
                   {"Stop", "Resume", "Pause", "Start", "Start", "Resume", "SetPosition=5", "SetAVSync=0",
                    "StopSeeking", "sleep=300", "Pause", "Pause", "FastForward=10", "SetPosition=-3", "GetPosition",
                    "SetPosition=30", "SetAVSync=1", "Stop", "Stop", "Start", "GetPosition", "GetState"});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.line("Stop", 0).code, 0u);       // stopped: nothing to do
  EXPECT_EQ(r.line("Resume", 0).code, kEFail);  // not paused
  EXPECT_EQ(r.line("Pause", 0).code, kEFail);   // not running
  EXPECT_EQ(r.line("Start", 0).code, 0u);
  EXPECT_EQ(r.line("Start", 1).code, kEFail);
  EXPECT_EQ(r.line("Resume", 1).code, kEFail);
  EXPECT_EQ(r.line("SetPosition", 0).code, kEFail);  // running
  EXPECT_EQ(r.line("SetAVSync", 0).code, kEFail);
  EXPECT_EQ(r.line("StopSeeking").code, kEFail);
  EXPECT_EQ(r.line("Pause", 1).code, 0u);
  EXPECT_EQ(r.line("Pause", 2).code, kEFail);
  EXPECT_EQ(r.line("FastForward").code, kEFail);  // paused, not seeking
  EXPECT_EQ(r.line("SetPosition", 1).code, 0u);
  EXPECT_EQ(r.number("GetPosition", 0), 0);  // a negative position is 0
  EXPECT_EQ(r.line("SetPosition", 2).code, 0u);
  EXPECT_EQ(r.line("SetAVSync", 1).code, 0u);
  EXPECT_EQ(r.line("Stop", 1).code, 0u);
  EXPECT_EQ(r.line("Stop", 2).code, 0u);
  EXPECT_EQ(r.line("Start", 2).code, 0u);
  // The stream goes on where it was set.
  EXPECT_GE(r.number("GetPosition", 1), 30 * kSecond);
  EXPECT_EQ(r.number("GetState"), 2);
}

TEST_F(TranscoderObject, TrickPlayJumpsTenSecondsAndStopsWithinACycle) {
  // StartSeeking=1 seeks forward and StartSeeking=0 backward, as the later readings show: the
  // position grows while 1 runs and falls while 0 runs.
  Calls r = trclient(media("long.avi"), out_file("trick.mpg"),
                   {"Start", "sleep=300", "Pause", "GetPosition", "StartSeeking=1", "StartSeeking=1", "FastForward=1e300",
                    "FastRewind=nan", "sleep=2500", "bytes", "StopSeeking", "GetPosition", "sleep=1000", "GetPosition",
                    "bytes", "StartSeeking=0", "sleep=1500", "StopSeeking", "GetPosition"});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.line("StartSeeking", 0).code, 0u);
  EXPECT_EQ(r.line("StartSeeking", 1).code, 0u);  // the jumps start again from where they are
  // A jump that does not fit in a position is refused while seeking too.
  EXPECT_EQ(r.line("FastForward").code, kEInvalidArg);
  EXPECT_EQ(r.line("FastRewind").code, kEInvalidArg);
  ASSERT_EQ(r.line("StopSeeking", 0).code, 0u);
  // Positions read while paused before seeking and just after StopSeeking.
  const long long before = r.number("GetPosition", 0), after = r.number("GetPosition", 1);
  const long long jumped = after - before;
  EXPECT_GE(jumped, 10 * kSecond);
  // Whole jumps of ten seconds from where the pause left the stream.
  const double steps = double(jumped) / double(10 * kSecond);
  EXPECT_NEAR(steps, std::round(steps), 0.05);
  // The thread has ended: no jump after StopSeeking returned.
  EXPECT_EQ(r.number("GetPosition", 2), after);
  // Still pictures reached the client while seeking.
  EXPECT_GT(std::atoll(r.line("bytes", 0).value.c_str()), 0);
  EXPECT_EQ(r.line("StopSeeking", 1).code, 0u);
  EXPECT_LT(r.number("GetPosition", 3), after);
}

// At the end of the file a jump brings no picture; the client can still turn back.
TEST_F(TranscoderObject, TrickPlayTurnsBackFromTheEndOfTheFile) {
  Calls r = trclient(media("long.avi"), out_file("turn.mpg"),
                   {"Start", "sleep=300", "Pause", "StartSeeking=1", "sleep=4000", "GetPosition", "GetDuration",
                    "bytes", "StartSeeking=0", "sleep=1500", "GetPosition", "sleep=1500", "StopSeeking", "GetPosition",
                    "bytes"});
  ASSERT_EQ(r.exit_code, 0);
  // Four seconds of forward jumps on the 60 s file reach its end, where the position equals the
  // duration.
  EXPECT_EQ(r.number("GetPosition", 0), r.number("GetDuration"));
  EXPECT_EQ(r.line("StartSeeking", 1).code, 0u);
  const long long back = r.number("GetPosition", 1), further = r.number("GetPosition", 2);
  EXPECT_LT(back, r.number("GetDuration"));
  // Each later reading while jumping back is lower than the one before.
  EXPECT_LT(further, back);
  EXPECT_EQ(r.line("StopSeeking").code, 0u);
  // The pictures on the way back reached the client too.
  EXPECT_GT(std::atoll(r.line("bytes", 1).value.c_str()), std::atoll(r.line("bytes", 0).value.c_str()));
}

// Played at its own pace, as the streaming server and the offline transcoder play it: the
// end is told once the last chunk is out, and the chunks span what the source spans.
TEST_F(TranscoderObject, EveryChunkComesBeforeTheEnd) {
  set_dword(kFileKey, "bIsNTSC", 0);
  for (const char* source : {"end.avi", "end.wmv"}) {
    SCOPED_TRACE(source);
    const std::string out = out_file(std::string(source) + ".mpg");
    Calls r = trclient(media(source), out, {"SetClock=1", "Start", "end", "bytes", "Stop", "bytes"});
    ASSERT_EQ(r.exit_code, 0);
    ASSERT_EQ(r.line("end").code, 0u);
    // The byte count when the end is told equals the count after Stop, so nothing arrived after
    // the end.
    EXPECT_EQ(r.line("bytes", 0).value, r.line("bytes", 1).value);
    const qbx::testkit::MediaSpans want = qbx::testkit::media_spans(media(source));
    const qbx::testkit::MediaSpans got = qbx::testkit::media_spans(out);
    EXPECT_NEAR(got.video.span, want.video.span, 0.1);
    EXPECT_NEAR(got.audio.span, want.audio.span, 0.1);
    // At most one picture fewer than the source.
    EXPECT_GE(got.video.frames, want.video.frames - 1);
  }
}

// A file whose sound or picture ends long before the other: both reach the client whole,
// every picture among them, and the end is told once they have.
TEST_F(TranscoderObject, StreamsThatEndUnevenlyArriveWhole) {
  const struct {
    int picture, sound;
  } layouts[] = {{60, 2}, {30, 3}, {20, 17}, {2, 60}, {3, 30}, {20, 20}};
  for (const auto& l : layouts) {
    const std::string name = "p" + std::to_string(l.picture) + "s" + std::to_string(l.sound) + ".avi";
    SCOPED_TRACE(name);
    const std::string source = out_file(name), out = out_file(name + ".mpg");
    ASSERT_TRUE(qbx::testkit::make_uneven_avi(source, l.picture, l.sound));
    Calls r = trclient(source, out, {"SetClock=0", "Start", "end", "bytes", "Stop", "bytes"});
    ASSERT_EQ(r.exit_code, 0);
    ASSERT_EQ(r.line("end").code, 0u);
    EXPECT_EQ(r.line("bytes", 0).value, r.line("bytes", 1).value);
    qbx::testkit::expect_whole(source, out, 0.3);
  }
}

// People's own files, a group of layouts to a run, each played to its end: each stream spans
// what ffmpeg reads of the source, every picture shows in time, and the end is told once all
// is out. Every layout of the group plays, whatever the one before did.
class OwnFiles : public TranscoderObject, public ::testing::WithParamInterface<std::string> {
 protected:
  static void play_whole(const qbx::testkit::NamedLayout& l) {
    const std::string source = out_file(l.layout.file_name(l.name)), out = out_file(l.name + ".mpg");
    ASSERT_TRUE(qbx::testkit::make_layout(source, l.layout));
    // A layout with mhz 0 or with ntsc below 0 keeps the value SetUp wrote.
    if (l.layout.mhz) set_dword("HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", "~MHz", l.layout.mhz);
    if (l.layout.ntsc >= 0) set_dword(kFileKey, "bIsNTSC", DWORD(l.layout.ntsc));
    Calls r = trclient(source, out, {"SetClock=0", "Start", "end", "bytes", "Stop", "bytes"});
    ASSERT_EQ(r.exit_code, 0);
    ASSERT_EQ(r.line("CanTranscodeFile").code, 0u);
    ASSERT_EQ(r.line("Start").code, 0u);
    ASSERT_EQ(r.line("end").code, 0u);
    EXPECT_EQ(r.line("bytes", 0).value, r.line("bytes", 1).value);
    qbx::testkit::expect_whole(source, out, 0.3, leap_of(l.layout));
    // Layouts without a video codec skip the picture checks below.
    if (l.layout.video_codec.empty()) return;
    qbx::testkit::expect_every_picture(source, out, l.layout.picture_rate());
    qbx::testkit::expect_standard_picture(out, l.layout);
    if (l.layout.steady) qbx::testkit::expect_steady_pictures(source, out, l.layout);
  }
  static double leap_of(const qbx::testkit::Layout& l) {
    // Only layouts whose times leap in the picture pass the leap's length to expect_whole; the
    // rest pass 0.
    return l.times == qbx::testkit::Layout::Times::kPictureLeap ? qbx::testkit::Layout::kLeapSeconds : 0;
  }
};

TEST_P(OwnFiles, ArriveWhole) {
  // A failed ASSERT in play_whole returns from play_whole only, so the loop goes on to the group's
  // next layout.
  for (const qbx::testkit::NamedLayout& l : qbx::testkit::own_file_layouts()) {
    if (l.group != GetParam()) continue;
    SCOPED_TRACE(l.name);
    play_whole(l);
  }
}

// One test per group name from own_file_groups, named after the group.
INSTANTIATE_TEST_SUITE_P(Layouts, OwnFiles, ::testing::ValuesIn(qbx::testkit::own_file_groups()),
                         [](const auto& info) { return info.param; });

// Past the sound's end, trick play shows pictures: the encoder goes on with them alone.
TEST_F(TranscoderObject, TrickPlayPastTheSoundsEndShowsPictures) {
  const std::string source = out_file("p30s3.avi");
  // Picture and sound lengths of 30 and 3, as in the uneven layouts; the position set to 12 s then
  // lies past the sound's end.
  ASSERT_TRUE(qbx::testkit::make_uneven_avi(source, 30, 3));
  Calls r = trclient(source, out_file("p30s3_trick.mpg"),
                     {"SetClock=1", "Start", "sleep=500", "Pause", "SetPosition=12", "StartSeeking=1", "more",
                      "StopSeeking", "GetPosition"});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.line("SetPosition").code, 0u);
  EXPECT_EQ(r.line("more").code, 0u);
  EXPECT_EQ(r.line("StopSeeking").code, 0u);
  // Seeking forward moved the position past where it was set.
  EXPECT_GT(r.number("GetPosition"), 12 * kSecond);
}

// After the end the encoder starts anew: trick play from there still brings pictures.
TEST_F(TranscoderObject, TrickPlayAfterTheEndStillShowsPictures) {
  Calls r = trclient(media("end.avi"), out_file("after_end.mpg"),
                     {"SetClock=0", "Start", "end", "Pause", "StartSeeking=0", "more", "StopSeeking"});
  ASSERT_EQ(r.exit_code, 0);
  ASSERT_EQ(r.line("end").code, 0u);
  EXPECT_EQ(r.line("more").code, 0u);
  EXPECT_EQ(r.line("StopSeeking").code, 0u);
}

TEST_F(TranscoderObject, UnhookedCallbackGetsNothingMoreWhileTheGraphsRun) {
  Calls r = trclient(media("long.avi"), out_file("unhook.mpg"),
                   {"Start", "sleep=4000", "SetCallback=0", "sleep=1000", "bytes", "GetState"});
  ASSERT_EQ(r.exit_code, 0);
  // trclient writes a second SetCallback line, whose number is the byte count at the moment of
  // unhooking; the count read 1 s later must equal it.
  const long long at_unhook = r.number("SetCallback", 1);
  EXPECT_GT(at_unhook, 0);
  EXPECT_EQ(std::atoll(r.line("bytes").value.c_str()), at_unhook);
  // GetState still gives 2, as after Start in ControlFollowsTheRunStates.
  EXPECT_EQ(r.number("GetState"), 2);
}

TEST_F(TranscoderObject, ShadowFileHoldsWhatTheClientGot) {
  set_dword(kDebugKey, "OutputTranscodeMedia", 1);
  const std::string out = out_file("shadowed.mpg");
  Calls r = trclient(media("ntsc.avi"), out, {"SetClock=0", "Start", "end", "Stop"});
  ASSERT_EQ(r.line("Stop").code, 0u);
  // The shadow file lies in a folder for this user under the program folder's temporary directory.
  const fs::path shadow = folder_->tmp() / ("qbx-" + std::to_string(::getuid())) / "test.mpg";
  ASSERT_TRUE(fs::exists(shadow));
  // Masking with perms::all ignores the set-id and sticky bits; only the owner may read and write.
  EXPECT_EQ(fs::status(shadow).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  auto read = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::string got = read(out);
  EXPECT_GT(got.size(), 10000u);
  // Byte for byte the same as the client's file, which must be more than 10,000 bytes.
  EXPECT_TRUE(read(shadow) == got);
}

TEST_F(TranscoderObject, TruncatedFileEndsShort) {
  const std::string out = out_file("truncated.mpg");
  Calls r = trclient(media("truncated.avi"), out, {"SetClock=0", "Start", "end", "Stop"});
  ASSERT_EQ(r.exit_code, 0);  // no crash
  // The cut file may or may not open; only when it does are Stop and the end's time checked, with
  // the end before the source's 3 s.
  if (r.line("CanTranscodeFile").code == 0) {
    EXPECT_EQ(r.line("Stop").code, 0u);
    EXPECT_LT(r.number("end"), 3 * kSecond);
  }
}

// A file that cannot be opened: Start answers the open's failure, nothing runs, nothing
// is written, and a client waiting for the end hears at once.
TEST_F(TranscoderObject, FileThatDoesNotOpenDoesNotStart) {
  set_dword(kDebugKey, "OutputTranscodeMedia", 1);
  const fs::path shadow = folder_->tmp() / ("qbx-" + std::to_string(::getuid())) / "test.mpg";
  // 8192 repeated bytes form no media file.
  qbx::testkit::write_file(out_file("garbage.avi"), std::string(8192, '\x37'));
  // A folder bearing a media file's name.
  fs::create_directories(out_file("folder.avi"));
  std::vector<std::string> files = {out_file("missing.avi"), out_file("garbage.avi"), out_file("folder.avi")};
  if (::geteuid() != 0) {  // root reads it all the same
    qbx::testkit::write_file(out_file("locked.avi"), qbx::testkit::read_file(media("ntsc.avi")));
    // No permissions at all, so opening fails for any user but root.
    fs::permissions(out_file("locked.avi"), fs::perms::none);
    files.push_back(out_file("locked.avi"));
  }
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    // Removed before each file, so the check at the end concerns this file's run alone.
    fs::remove(shadow);
    const std::string out = out_file("refused.mpg");
    Calls r = trclient(f, out, {"Start", "end", "GetState", "bytes", "Stop"});
    ASSERT_EQ(r.exit_code, 0);
    const unsigned open = r.line("CanTranscodeFile").code;
    // The sign bit marks a failure code.
    EXPECT_TRUE(open & 0x80000000u) << std::hex << open;
    if (f == files[0]) {
      EXPECT_EQ(open, 0xA0140049u);  // loading the file
    }
    // Start repeats the open's failure rather than running.
    EXPECT_EQ(r.line("Start").code, open);
    EXPECT_EQ(r.line("end").code, kEFail);
    EXPECT_EQ(r.number("GetState"), 0);
    // Both counts trclient keeps are zero.
    EXPECT_EQ(r.line("bytes").value, "0 0");
    EXPECT_EQ(r.line("Stop").code, 0u);
    EXPECT_FALSE(fs::exists(shadow));
  }
}

// The installed folder is already registered; unregistering must remove every listed key along
// with the version-independent ProgID key and the class key, and registering again must restore
// them.
TEST_F(TranscoderObject, RegistrationWritesAndRemovesEveryKey) {
  const std::string clsid = "CLSID\\{80DF9CE4-D503-4B98-AE0C-21336303D865}";
  const std::vector<std::string> keys = {
      "QbxTranscoder.Transcoder.1\\CLSID", "QbxTranscoder.Transcoder\\CurVer", clsid + "\\InprocServer32",
      clsid + "\\Programmable", clsid + "\\ProgID", clsid + "\\VersionIndependentProgID",
      "AppID\\{64BB8CAB-DFE8-4A64-8D67-9D5B88C8B649}", "AppID\\QbxTranscoder.DLL"};
  // The module holds no type library: nothing may send a caller looking for one.
  const std::vector<std::string> absent = {clsid + "\\TypeLib", "TypeLib\\{BD09D6A1-08DA-4FCA-AB21-70EFC10669DF}",
                                           "Interface\\{EF13FD4D-B010-4F93-B1CA-084975530203}"};
  for (const std::string& k : keys) EXPECT_TRUE(key_exists(k)) << k;
  for (const std::string& k : absent) EXPECT_FALSE(key_exists(k)) << k;
  // Runs qbxregsvr on the library in the program folder with the given switches and returns its
  // exit code, waiting up to 60 s.
  auto regsvr = [&](std::vector<std::string> args) {
    args.push_back(folder_->path("libQbxTranscoder.so").string());
    qbx::testkit::StartOptions options;
    options.args = args;
    qbx::testkit::RunningProgram p(*folder_, "qbxregsvr", options);
    return p.wait_exit(std::chrono::seconds(60));
  };
  ASSERT_EQ(regsvr({"/u", "/s"}), 0);
  for (const std::string& k : keys) EXPECT_FALSE(key_exists(k)) << k;
  EXPECT_FALSE(key_exists("QbxTranscoder.Transcoder"));
  EXPECT_FALSE(key_exists(clsid));
  ASSERT_EQ(regsvr({"/s"}), 0);
  for (const std::string& k : keys) EXPECT_TRUE(key_exists(k)) << k;
}

}  // namespace
