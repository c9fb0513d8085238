// CFileTranscoder on files made by ffmpeg, with every filter created by its class through a
// test registry.
#include "transcoder/file_transcoder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "iletterbox.h"
#include "platform/base/text.h"
#include "platform/sys/registry.h"
#include "testkit/command.h"
#include "testkit/media_tools.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"
#include "transcoder/graph_utils.h"
#include "transcoder/transcode_errors.h"

namespace qbx::transcoder {
namespace {

namespace fs = std::filesystem;
using qbx::testkit::run_ffmpeg;

// Creates the key under HKEY_LOCAL_MACHINE if needed and writes a four-byte DWORD. An ASSERT
// inside this void helper returns from the helper only, so the calling test is marked failed but
// goes on.
void set_dword(const char* key, const char* name, DWORD v) {
  HKEY k;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4), ERROR_SUCCESS);
  RegCloseKey(k);
}
// Writes the speed the processor check reads. Cases that change it put back 3000, the speed the
// suite sets up, because the test registry outlives each case.
void set_mhz(DWORD mhz) { set_dword("HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", "~MHz", mhz); }
// Per-file and audio settings. They are read when a CFileTranscoder is built, which is why
// FileSwitches can delete a value right after construction and still see its effect.
constexpr const char* kFileKey = "SOFTWARE\\Tarnwick\\Quorvale\\Transcode\\File";
constexpr const char* kAudioKey = "SOFTWARE\\Tarnwick\\Quorvale\\Transcode\\Audio";

// Gives the names of the graph's filters, or an empty set for a null graph or a failed
// enumeration. QueryFilterInfo hands back a graph reference, released at once.
std::set<std::string> names(IGraphBuilder* g) {
  std::set<std::string> out;
  if (!g) return out;
  ComPtr<IEnumFilters> e;
  if (FAILED(g->EnumFilters(e.put()))) return out;
  ComPtr<IBaseFilter> f;
  ULONG n = 0;
  // Takes one filter per call and stops at the first call that does not return exactly one.
  while (e->Next(1, f.put(), &n) == S_OK && n == 1) {
    FILTER_INFO info{};
    if (SUCCEEDED(f->QueryFilterInfo(&info))) {
      if (info.pGraph) info.pGraph->Release();
      out.insert(qbx::base::utf16_to_utf8(info.achName));
    }
  }
  return out;
}

// One temporary directory holds the private registry, the debug log and every generated file. It
// is shared by all cases; each case builds its own CFileTranscoder.
class FileTranscoder : public ::testing::Test {
 protected:
  // The registry and log variables are set before the servers are registered, so their classes
  // land in the test registry.
  static void SetUpTestSuite() {
    dir_ = new qbx::testkit::TempDir;
    ::setenv("QBX_REGISTRY", (dir_->str() + "/registry").c_str(), 1);
    ::setenv("QBX_DEBUG_LOG", (dir_->str() + "/debug.log").c_str(), 1);
    // Each server is registered silently; any nonzero exit stops the setup.
    for (const char* server : {GRAPH_SERVER_PATH, AV_ROLES_SERVER_PATH, CODECS_SERVER_PATH, LETTERBOX_SERVER_PATH})
      ASSERT_EQ(qbx::testkit::run({QBXREGSVR_PATH, "/s", server}).code, 0) << server;
    set_mhz(3000);
    const std::string d = dir_->str() + "/";
    // One second of a 320x240 test picture at 25 fps. The lambda a gives one second of sine at the
    // given sample rate.
    const std::vector<std::string> v = {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=1"};
    auto a = [](int rate) {
      return std::vector<std::string>{"-f", "lavfi", "-i", "sine=sample_rate=" + std::to_string(rate) + ":duration=1"};
    };
    // make appends the codec options and the output path to the inputs and runs ffmpeg. An ASSERT
    // here only returns from the lambda.
    auto make = [&](std::vector<std::string> inputs, std::vector<std::string> codecs, const std::string& out) {
      inputs.insert(inputs.end(), codecs.begin(), codecs.end());
      inputs.push_back(d + out);
      ASSERT_TRUE(run_ffmpeg(inputs)) << out;
    };
    // va joins the picture input and a sound input at the given rate into one argument list.
    auto va = [&](int rate) {
      auto x = v;
      auto y = a(rate);
      x.insert(x.end(), y.begin(), y.end());
      return x;
    };
    // The tag and codec choices match what AviOpens expects: these open, while mp42.avi and the
    // patched files are refused.
    make(va(44100), {"-c:v", "mpeg4", "-vtag", "DIVX", "-c:a", "libmp3lame"}, "divx.avi");
    make(va(44100), {"-c:v", "mpeg4", "-vtag", "XVID", "-c:a", "libmp3lame"}, "xvid.avi");
    make(va(44100), {"-c:v", "msmpeg4", "-vtag", "MP43", "-c:a", "mp2"}, "mp43.avi");
    make(va(44100), {"-c:v", "libx264", "-vtag", "h264", "-c:a", "mp2"}, "h264_lower.avi");
    make(va(44100), {"-c:v", "msmpeg4v2", "-c:a", "mp2"}, "mp42.avi");
    // The AVI muxer refuses these tags on MPEG-4 video: patch them in.
    make(va(44100), {"-c:v", "mpeg4", "-vtag", "DIVX", "-c:a", "mp2"}, "divx_mp2.avi");
    // Every four-byte "DIVX" in the raw file becomes the new tag. The replacement has the same
    // length, so each search can resume four bytes after the last hit.
    for (const char* tag : {"H264", "MPG4"}) {
      std::string bytes = qbx::testkit::read_file(d + "divx_mp2.avi");
      for (size_t at = bytes.find("DIVX"); at != std::string::npos; at = bytes.find("DIVX", at + 4))
        bytes.replace(at, 4, tag);
      qbx::testkit::write_file(d + (tag == std::string("H264") ? "h264_upper.avi" : "mpg4.avi"), bytes);
    }
    // Pictures only: AviOpens expects this file to fail with E_FAIL.
    make(v, {"-c:v", "mpeg4", "-an"}, "noaudio.avi");
    make(va(44100), {"-c:v", "mpeg4", "-c:a", "pcm_s24le"}, "pcm24_44100.avi");
    make(va(22050), {"-c:v", "mpeg4", "-c:a", "pcm_s24le"}, "pcm24_22050.avi");
    // The upper-case name checks that the kind is chosen case-insensitively.
    make(va(44100), {"-c:v", "wmv2", "-c:a", "wmav2", "-f", "asf"}, "X.WMV");
    make(a(44100), {"-c:a", "wmav2", "-f", "asf"}, "music.wma");
    // An ASF file with the recording extension. source_kind treats it as a recording from its name
    // alone.
    make(va(48000), {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "asf"}, "show.dvr-ms");
    // A folder with a Windows Media extension holds an AVI. WindowsMediaAndRecordings shows the
    // whole path decides the reader, so this file goes to the Windows Media one.
    fs::create_directories(d + "a.wmv");
    make(va(44100), {"-c:v", "mpeg4", "-vtag", "DIVX", "-c:a", "mp2"}, "a.wmv/clip.avi");
  }
  static void TearDownTestSuite() {
    delete dir_;
    ::unsetenv("QBX_REGISTRY");
    ::unsetenv("QBX_DEBUG_LOG");
  }
  static std::string path(const std::string& name) { return dir_->str() + "/" + name; }
  // Reads the whole log as it stands. Lines from earlier cases are still in it, so a search can
  // match text written by any case run before.
  static std::string log() {
    std::ifstream in(dir_->str() + "/debug.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static inline qbx::testkit::TempDir* dir_ = nullptr;
};

// .wmv, .wma and .asf anywhere in the lower-cased path mean Windows Media, and ".dvr" in a folder
// name means a recording. A folder named dvr-ms without the dot does not.
TEST_F(FileTranscoder, SourceKindFromLowerCasedName) {
  EXPECT_EQ(source_kind("/m/X.WMV"), kKindWindowsMedia);
  EXPECT_EQ(source_kind("/m/song.Wma"), kKindWindowsMedia);
  EXPECT_EQ(source_kind("/m/a.asf.avi"), kKindWindowsMedia);
  EXPECT_EQ(source_kind("/m/dvr-ms/clip.avi"), kKindAvi);
  EXPECT_EQ(source_kind("/m/x.dvr/clip.avi"), kKindDvrMs);
  EXPECT_EQ(source_kind("/m/clip.avi"), kKindAvi);
  // The name is 264 characters long and its ".wmv" starts at index 260, past the part examined, so
  // it reads as AVI.
  EXPECT_EQ(source_kind(std::string(260, 'a') + ".wmv"), kKindAvi);  // past the first 260
}

TEST_F(FileTranscoder, AviOpens) {
  struct Case {
    const char* file;
    HRESULT hr;
  } cases[] = {
      {"divx.avi", S_OK},         {"xvid.avi", S_OK},          {"mp43.avi", S_OK},
      {"h264_lower.avi", S_OK},   {"h264_upper.avi", TRE_VIDEO_UNSUPPORTED},
      {"mp42.avi", TRE_VIDEO_UNSUPPORTED}, {"mpg4.avi", TRE_VIDEO_UNSUPPORTED},
      {"noaudio.avi", E_FAIL},    {"pcm24_44100.avi", S_OK},   {"pcm24_22050.avi", S_OK},  // the splitter gives it as PCM
      {"missing.avi", TRE_LOAD_FILE},
  };
  // One object opens every file in turn, so each result must not depend on the file opened before
  // it.
  CFileTranscoder t;
  for (const Case& c : cases) {
    EXPECT_EQ(t.CanTranscode(path(c.file).c_str()), c.hr) << c.file;
    auto decode = names(t.decode_graph());
    // A refused video codec leaves both graphs with no filters.
    if (c.hr == TRE_VIDEO_UNSUPPORTED) {
      EXPECT_TRUE(decode.empty()) << c.file;
      EXPECT_TRUE(names(t.encode_graph()).empty()) << c.file;
    }
    if (c.hr == S_OK) {
      for (const char* n : {"Source File Reader", "AVI Splitter", "Video Grabber", "Video Null Renderer",
                            "Audio Grabber", "Audio Null Renderer"})
        EXPECT_TRUE(decode.count(n)) << c.file << " " << n;
      auto encode = names(t.encode_graph());
      for (const char* n : {"Video Push Source", "Audio Push Source", "Letterbox Filter", "Main Concept Mpeg Encoder",
                            "Encoder Grabber", "Encoder Null Renderer"})
        EXPECT_TRUE(encode.count(n)) << c.file << " " << n;
      EXPECT_EQ(t.width(), 320u) << c.file;
      EXPECT_EQ(t.height(), 240u) << c.file;
      // ffprobe gives seconds; times 1e7 gives 100 ns units. 400000 units is 0.04 s, one frame at
      // 25 fps.
      double want = std::atof(qbx::testkit::probe(path(c.file))["format.duration"].c_str()) * 1e7;
      EXPECT_NEAR(double(t.duration()), want, 400000.0) << c.file;  // within a frame
    }
  }
  // An AVI open logs its preparation, and the refused upper-case H264 file logs its compression
  // value and size.
  EXPECT_NE(log().find("***PrepareMediaAVI"), std::string::npos);
  EXPECT_NE(log().find("---Loading biCompression(34363248) H264 320 x 240"), std::string::npos) << log();
}

TEST_F(FileTranscoder, WindowsMediaAndRecordings) {
  CFileTranscoder t;
  ASSERT_EQ(t.CanTranscode(path("X.WMV").c_str()), S_OK);
  EXPECT_FALSE(t.audio_only());
  EXPECT_TRUE(names(t.decode_graph()).count("Video Grabber"));

  // A sound-only file builds no picture chain. It gets a WMA decoder, an audio encoder and the out
  // splitter instead.
  ASSERT_EQ(t.CanTranscode(path("music.wma").c_str()), S_OK);
  EXPECT_TRUE(t.audio_only());
  auto decode = names(t.decode_graph());
  EXPECT_FALSE(decode.count("Video Grabber"));
  EXPECT_TRUE(decode.count("WMA Decoder"));
  auto encode = names(t.encode_graph());
  EXPECT_FALSE(encode.count("Video Push Source"));
  EXPECT_TRUE(encode.count("Main Concept Mpeg Audio Encoder"));
  EXPECT_TRUE(encode.count("MPEG Out Splitter"));

  // A recording adds decrypting filters for both streams and its own audio and video decoders, and
  // the log records the default recording filter.
  ASSERT_EQ(t.CanTranscode(path("show.dvr-ms").c_str()), S_OK);
  EXPECT_TRUE(t.dvr_ms());
  decode = names(t.decode_graph());
  for (const char* n : {"Decrypt Video", "Decrypt Audio", "MainConcept Audio decoder", "MainConcept Video decoder"})
    EXPECT_TRUE(decode.count(n)) << n;
  EXPECT_NE(log().find("@@@Use default DVR-MS filter"), std::string::npos);

  // Each open starts clean: an AVI after a recording is no recording.
  ASSERT_EQ(t.CanTranscode(path("divx.avi").c_str()), S_OK);
  EXPECT_FALSE(t.dvr_ms());
  EXPECT_EQ(t.output_size().height, 240u);
  // The log still holds the Windows Media open from the start of this case.
  EXPECT_NE(log().find("WMV@1"), std::string::npos);
  // A folder named like a Windows Media file sends an AVI to the Windows Media reader.
  EXPECT_EQ(t.CanTranscode(path("a.wmv/clip.avi").c_str()), TRE_LOAD_WM_FILE);
  // A missing .wmv gets the Windows Media load code, not TRE_LOAD_FILE: the kind chosen from the
  // name decides the code.
  EXPECT_EQ(t.CanTranscode(path("missing.wmv").c_str()), TRE_LOAD_WM_FILE);
}

// The bit rate is written before the object is built, and it reaches the encoder's settings. The
// 320x240 source goes into NTSC's 352x240 frame, and the letterbox filter reports the same output
// size. A 25 fps source under NTSC gets code 3 and distance 10, as the frame-rate table gives.
TEST_F(FileTranscoder, SizeAndEncoderRecord) {
  set_dword("SOFTWARE\\Tarnwick\\Quorvale\\Transcode\\Video", "bit_rate", 3000000);
  CFileTranscoder t;
  ASSERT_EQ(t.CanTranscode(path("divx.avi").c_str()), S_OK);
  EXPECT_EQ(t.output_size().width, 352u);
  EXPECT_EQ(t.output_size().height, 240u);
  ComPtr<ILetterbox> lb;
  ASSERT_TRUE(t.letterbox());
  ASSERT_EQ(t.letterbox()->QueryInterface(IID_ILetterbox, lb.put_void()), S_OK);
  LONG w = 0, h = 0;
  lb->GetOutputWidth(&w);
  lb->GetOutputHeight(&h);
  EXPECT_EQ(w, 352);
  EXPECT_EQ(h, 240);
  ComPtr<qbx::codecs::IMCMpegVideoEncoder> video;
  ASSERT_EQ(t.encoder()->QueryInterface(qbx::codecs::IID_IMCMpegVideoEncoder, video.put_void()), S_OK);
  qbx::codecs::MpegVideoSettings vs{};
  ASSERT_EQ(video->GetSettings(&vs), S_OK);
  EXPECT_EQ(vs.bit_rate, 3000000.0);
  EXPECT_EQ(vs.frame_rate_code, 3);  // 25 fps
  EXPECT_EQ(t.frame_distance(), 10);
}

// A class served by another file for the length of one case.
class ClassSwap {
 public:
  // For the object's lifetime, points the class's in-process server at another file. The old path
  // is read with one byte held back, so old_ is always terminated.
  ClassSwap(REFCLSID clsid, const std::string& server)
      : key_("CLSID\\" + qbx::com::guid_to_string(clsid) + "\\InprocServer32") {
    HKEY k;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, key_.c_str(), 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
    char buf[1024] = {};
    DWORD size = sizeof buf - 1;
    RegQueryValueEx(k, "", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size);
    old_ = buf;
    RegSetValueEx(k, "", 0, REG_SZ, reinterpret_cast<const BYTE*>(server.c_str()), DWORD(server.size() + 1));
    RegCloseKey(k);
  }
  // Puts the saved path back. If the key cannot be opened, nothing is written.
  ~ClassSwap() {
    HKEY k;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, key_.c_str(), 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) return;
    RegSetValueEx(k, "", 0, REG_SZ, reinterpret_cast<const BYTE*>(old_.c_str()), DWORD(old_.size() + 1));
    RegCloseKey(k);
  }

 private:
  std::string key_, old_;
};

// Each filter that cannot be made gives its own step's code. A missing server file makes creation
// fail. The fake server's letterbox class has no ILetterbox, so it gives the interface code, not
// the creation code. A missing MPEG-2 decoder shows up at the video grabber step of a recording.
// Without the DivX decoder the graph finds another, and the open succeeds.
TEST_F(FileTranscoder, StepCodesOfMissingFilters) {
  const std::string gone = path("gone.so");
  struct Case {
    CLSID clsid;
    std::string server;
    const char* file;
    HRESULT hr;
  } cases[] = {
      {qbx::codecs::CLSID_MpegEncoder, gone, "divx.avi", TRE_CREATE_ENCODER},
      {CLSID_ZelLetterbox, FAKE_SERVER_PATH, "divx.avi", TRE_LETTERBOX_ITF},
      {CLSID_ZelLetterbox, gone, "divx.avi", TRE_CREATE_LETTERBOX},
      {qbx::codecs::CLSID_VideoPushSource, gone, "divx.avi", TRE_CREATE_VPUSH},
      {qbx::codecs::CLSID_AudioPushSource, gone, "divx.avi", TRE_CREATE_APUSH},
      {qbx::codecs::CLSID_EncoderNullRenderer, gone, "divx.avi", TRE_CREATE_ENCODER_RENDERER},
      {qbx::codecs::CLSID_MpegOutSplitter, gone, "music.wma", TRE_OUT_SPLITTER},
      {qbx::codecs::CLSID_QbxSampleGrabber, gone, "divx.avi", TRE_CREATE_VIDEO_GRABBER},
      {qbx::codecs::CLSID_Mpeg2VideoDecoder, gone, "show.dvr-ms", TRE_CREATE_VIDEO_GRABBER},
      {qbx::codecs::CLSID_DivxDecoder, gone, "divx.avi", S_OK},  // the graph's own decoder serves
  };
  CFileTranscoder t;
  for (const Case& c : cases) {
    // The swap lasts one iteration: its destructor restores the class before the next case.
    ClassSwap swap(c.clsid, c.server);
    EXPECT_EQ(t.CanTranscode(path(c.file).c_str()), c.hr) << qbx::com::guid_to_string(c.clsid);
  }
  EXPECT_EQ(t.CanTranscode(path("divx.avi").c_str()), S_OK);  // everything back
}

// The 720x480 NTSC source at 2000 MHz is halved to 720x240 with vertical scale 2, and at 1000 MHz
// even the half is too slow. The recording is halved too, yet keeps 480 output lines.
TEST_F(FileTranscoder, ProcessorCheckOnFiles) {
  const std::string d = dir_->str() + "/";
  ASSERT_TRUE(run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=720x480:rate=30000/1001:duration=1", "-f", "lavfi", "-i",
                          "sine=sample_rate=48000:duration=1", "-c:v", "mpeg4", "-vtag", "DIVX", "-c:a", "mp2",
                          d + "ntsc.avi"}));
  ASSERT_TRUE(run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=720x480:rate=30000/1001:duration=1", "-f", "lavfi", "-i",
                          "sine=sample_rate=48000:duration=1", "-c:v", "mpeg2video", "-c:a", "mp2", "-f", "asf",
                          d + "ntsc.dvr-ms"}));
  struct Case {
    DWORD mhz;
    const char* file;
    HRESULT hr;
    DWORD W, H;
    LONG vert;
  } cases[] = {
      {2000, "ntsc.avi", S_OK, 720, 240, 2},
      {1000, "ntsc.avi", TRE_PROCESSOR_TOO_SLOW, 0, 0, 0},
      {3000, "ntsc.avi", S_OK, 720, 480, 1},
      {2000, "ntsc.dvr-ms", S_OK, 720, 480, 2},  // halved, the recording keeps its 480 lines
      {3000, "ntsc.avi", S_OK, 720, 480, 1},     // a new object starts unhalved
  };
  // A new object per case, built after its speed is set.
  for (const Case& c : cases) {
    set_mhz(c.mhz);
    CFileTranscoder t;
    EXPECT_EQ(t.CanTranscode(path(c.file).c_str()), c.hr) << c.mhz << " " << c.file;
    if (c.hr != S_OK) continue;
    EXPECT_EQ(t.output_size().width, c.W) << c.mhz << " " << c.file;
    EXPECT_EQ(t.output_size().height, c.H) << c.mhz << " " << c.file;
    ComPtr<ILetterbox> lb;
    ASSERT_TRUE(t.letterbox());
    ASSERT_EQ(t.letterbox()->QueryInterface(IID_ILetterbox, lb.put_void()), S_OK);
    LONG v = 0, h = 0;
    lb->GetVertScale(&v);
    lb->GetOutputHeight(&h);
    EXPECT_EQ(v, c.vert);
    EXPECT_EQ(DWORD(h), c.H);
  }
  // Later cases expect the suite's speed of 3000.
  set_mhz(3000);
}

// Removes one value. If the key does not open, nothing happens.
void delete_value(const char* key, const char* name) {
  HKEY k;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, key, 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) return;
  RegDeleteValue(k, name);
  RegCloseKey(k);
}

TEST_F(FileTranscoder, FileSwitches) {
  const std::string d = dir_->str() + "/";
  ASSERT_TRUE(run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=720x480:rate=30000/1001:duration=1", "-f", "lavfi", "-i",
                          "sine=sample_rate=48000:duration=1", "-c:v", "mpeg4", "-vtag", "DIVX", "-c:a", "mp2",
                          d + "ntsc30.avi"}));
  ASSERT_TRUE(run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=720x480:rate=25:duration=1", "-f", "lavfi", "-i",
                          "sine=sample_rate=48000:duration=1", "-c:v", "mpeg2video", "-c:a", "mp2", "-f", "asf",
                          d + "rec.dvr-ms"}));
  ASSERT_TRUE(run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i",
                          "sine=sample_rate=44100:duration=1", "-c:v", "mpeg4", "-vtag", "DIVX", "-c:a", "mp2",
                          d + "small.avi"}));
  struct Case {
    const char* name;  // File value set to 1 or 0
    DWORD value;
    const char* file;
    DWORD W, H;
    bool letterbox;
    LONG horz;
  } cases[] = {
      {"bIsNTSC", 0, "ntsc30.avi", 720, 576, true, 1},   // PAL
      {"bLetterbox", 0, "rec.dvr-ms", 720, 480, true, 1},  // a recording keeps its own size
      {"bLetterbox", 0, "small.avi", 160, 120, false, 1},
      {"bScaleHorz", 1, "small.avi", 176, 240, true, 2},   // 160 fits in half of 352
      {"bScaleHorz", 1, "divx.avi", 352, 240, true, 1},    // 320 does not
  };
  for (const Case& c : cases) {
    // The value exists only while the object is built, so it shapes this case alone.
    set_dword(kFileKey, c.name, c.value);
    CFileTranscoder t;
    delete_value(kFileKey, c.name);
    ASSERT_EQ(t.CanTranscode(path(c.file).c_str()), S_OK) << c.name << " " << c.file;
    // bIsNTSC 0 puts 720x480 into the 720x576 PAL frame. A recording keeps a letterbox at its own
    // size even with bLetterbox 0. The small file without a letterbox keeps 160x120 and has no
    // letterbox filter. With bScaleHorz, 160 fits into 176, half of 352, so the horizontal scale
    // is 2. 320 does not fit, so it stays at 352 with scale 1.
    EXPECT_EQ(t.output_size().letterbox, c.letterbox) << c.name << " " << c.file;
    EXPECT_EQ(t.output_size().width, c.W) << c.name << " " << c.file;
    EXPECT_EQ(t.output_size().height, c.H) << c.name << " " << c.file;
    EXPECT_EQ(t.output_size().horz_scale, c.horz) << c.name << " " << c.file;
    EXPECT_EQ(names(t.encode_graph()).count("Letterbox Filter"), c.letterbox ? 1u : 0u) << c.file;
  }

  // PAL above 25 frames per second: encoded at 25, and the push source says so.
  set_dword(kFileKey, "bIsNTSC", 0);
  CFileTranscoder pal;
  delete_value(kFileKey, "bIsNTSC");
  ASSERT_EQ(pal.CanTranscode(path("ntsc30.avi").c_str()), S_OK);
  EXPECT_EQ(pal.encode_frame_rate(), 25.0);
  EXPECT_EQ(pal.frame_distance(), 6);
  ComPtr<IBaseFilter> push;
  ASSERT_EQ(pal.encode_graph()->FindFilterByName(u"Video Push Source", push.put()), S_OK);
  ComPtr<IPin> pin = ComPtr<IPin>::adopt(GetPinByIndex(push.get(), 0));
  ASSERT_TRUE(pin);
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(pin->ConnectionMediaType(&mt), S_OK);
  ASSERT_EQ(mt.formattype, FORMAT_VideoInfo);
  ASSERT_GE(mt.cbFormat, sizeof(VIDEOINFOHEADER));
  EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->AvgTimePerFrame, 400000);
  // Frees the format block that ConnectionMediaType allocated.
  FreeMediaType(mt);
}

// An empty file, 4096 repeats of one byte, and the first 300 bytes of a good AVI all fail to open.
// The cut bytes are also saved under Windows Media and recording names to reach those readers.
TEST_F(FileTranscoder, BadInputGetsACode) {
  qbx::testkit::write_file(path("empty.avi"), "");
  qbx::testkit::write_file(path("random.avi"), std::string(4096, '\x5a'));
  std::ifstream in(path("divx.avi"), std::ios::binary);
  std::string whole((std::istreambuf_iterator<char>(in)), {});
  qbx::testkit::write_file(path("cut.avi"), whole.substr(0, 300));
  qbx::testkit::write_file(path("cut.wmv"), whole.substr(0, 300));
  qbx::testkit::write_file(path("cut.dvr-ms"), whole.substr(0, 300));
  CFileTranscoder t;
  for (const char* f : {"empty.avi", "random.avi", "cut.avi", "cut.wmv", "cut.dvr-ms"})
    EXPECT_NE(t.CanTranscode(path(f).c_str()), S_OK) << f;
  // Cut mid-stream: it opens or not, but it never crashes.
  qbx::testkit::write_file(path("half.avi"), whole.substr(0, whole.size() / 2));
  // The result is ignored: this only has to return.
  t.CanTranscode(path("half.avi").c_str());
}

// A file that did not open must not start: the half-built graph would run and deliver
// nothing, and a client waiting for the end would wait for ever. The same object then
// opens and plays a good file.
TEST_F(FileTranscoder, FailedOpenRefusesStart) {
  // Files that cannot open for different reasons: garbage bytes, a folder with a file's name, an
  // unsupported codec, and a copy with every permission removed.
  qbx::testkit::write_file(path("garbage.avi"), std::string(8192, '\x37'));
  fs::create_directories(path("folder.avi"));
  qbx::testkit::write_file(path("locked.avi"), qbx::testkit::read_file(path("divx.avi")));
  fs::permissions(path("locked.avi"), fs::perms::none);
  std::vector<std::string> files = {"missing.avi", "garbage.avi", "folder.avi", "mp42.avi"};
  if (::geteuid() != 0) files.push_back("locked.avi");  // root reads it all the same
  {
    // A new object that never opened refuses Start with E_FAIL.
    CFileTranscoder never_opened;
    EXPECT_EQ(never_opened.Start(), E_FAIL);
  }
  CFileTranscoder t;
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    const HRESULT open = t.CanTranscode(path(f).c_str());
    ASSERT_TRUE(FAILED(open)) << std::hex << open;
    // Start returns the failed open's own code. The state stays 0 (stopped), Pause is refused, and
    // Stop still succeeds.
    EXPECT_EQ(t.Start(), open);
    EXPECT_EQ(t.Start(), open);  // still stopped, so refused the same way again
    ULONG state = 9;
    EXPECT_TRUE(SUCCEEDED(t.GetState(&state)));
    EXPECT_EQ(state, 0u);
    EXPECT_EQ(t.Pause(), E_FAIL);
    EXPECT_EQ(t.Stop(), S_OK);
  }
  ASSERT_EQ(t.CanTranscode(path("divx.avi").c_str()), S_OK);
  ASSERT_EQ(t.Start(), S_OK);
  ULONG state = 0;
  EXPECT_TRUE(SUCCEEDED(t.GetState(&state)));
  // State 2 is running.
  EXPECT_EQ(state, 2u);
  EXPECT_EQ(t.Stop(), S_OK);
  // A failed open after a good one takes the good one's place.
  const HRESULT open = t.CanTranscode(path("garbage.avi").c_str());
  EXPECT_TRUE(FAILED(open));
  EXPECT_EQ(t.Start(), open);
}

// An encoder that cannot run refuses Start with the encode graph's code, which the client
// shows; an error from the encode graph on the way keeps the end from being told, so that
// no client takes what it got for the whole file. A new run starts clear of it.
TEST_F(FileTranscoder, EncoderFailureIsNeverAnEnd) {
  // Set before the object is built, so its Start fails while building the encoder's run, and the
  // state stays stopped.
  set_dword(kAudioKey, "audio_bitrate", 100);  // no bit rate of MPEG-1 Layer II
  {
    CFileTranscoder t;
    ASSERT_EQ(t.CanTranscode(path("divx.avi").c_str()), S_OK);
    EXPECT_EQ(t.Start(), TRE_RUN_ENCODE_GRAPH);
    ULONG state = 9;
    EXPECT_TRUE(SUCCEEDED(t.GetState(&state)));
    EXPECT_EQ(state, 0u);
  }
  // The value is removed so the next object, and later cases, use the default audio bit rate.
  HKEY k;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kAudioKey, 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
  RegDeleteValue(k, "audio_bitrate");
  RegCloseKey(k);

  CFileTranscoder t;
  ASSERT_EQ(t.CanTranscode(path("divx.avi").c_str()), S_OK);
  LONGLONG duration = 0;
  ASSERT_EQ(t.GetDuration(&duration), S_OK);
  ASSERT_GT(duration, 0);
  // Reads -1 if GetPosition fails.
  auto position = [&] {
    LONGLONG now = -1;
    t.GetPosition(&now);
    return now;
  };
  using std::chrono::seconds;
  ASSERT_EQ(t.Start(), S_OK);
  // Waits up to 30 s for the run to reach its end.
  ASSERT_TRUE(qbx::testkit::wait_until([&] { return position() >= duration; }, seconds(30)));
  ComPtr<IMediaEventSink> sink;
  ASSERT_EQ(t.encode_graph()->QueryInterface(IID_IMediaEventSink, sink.put_void()), S_OK);
  // An abort posted after the end: from then on the position reads one unit short of the duration,
  // and a second read shows it stays there.
  sink->Notify(EC_ERRORABORT, E_FAIL, 0);
  EXPECT_EQ(position(), duration - 1);
  EXPECT_EQ(position(), duration - 1);

  // Stop and a new Start clear the error, so the run reaches its end again.
  ASSERT_EQ(t.Stop(), S_OK);
  ASSERT_EQ(t.Start(), S_OK);
  EXPECT_TRUE(qbx::testkit::wait_until([&] { return position() >= duration; }, seconds(30)));
  EXPECT_EQ(t.Stop(), S_OK);
}

// The context is the FILE* given to SetCallback, and each chunk is appended as it comes.
void append_to_file(std::uint8_t* data, std::uint32_t length, std::uint8_t* context) {
  std::fwrite(data, 1, length, reinterpret_cast<std::FILE*>(context));
}

// Plays the open file to its end as fast as it goes into out; false when it stalls.
bool play_to_end(CFileTranscoder& t, const std::string& out) {
  // The output file closes on every return.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(out.c_str(), "wb"), &std::fclose);
  if (!file) return false;
  t.SetCallback(&append_to_file, reinterpret_cast<std::uint8_t*>(file.get()));
  // ended stays false unless both SetClock(0) and Start succeed, and then the loop never runs.
  bool ended = t.SetClock(0) == S_OK && t.Start() == S_OK;
  LONGLONG duration = 0, now = 0, last = -1;
  t.GetDuration(&duration);
  auto progress = std::chrono::steady_clock::now();
  // Polls every 20 ms. Each change of position restarts the 30 s stall timer, and 30 s without
  // change counts as a stall.
  while (ended && SUCCEEDED(t.GetPosition(&now)) && now < duration) {
    if (now != last) {
      last = now;
      progress = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - progress > std::chrono::seconds(30)) {
      ended = false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The callback is cleared before the file closes on return, so no chunk is written to a closed
  // file.
  t.Stop();
  t.SetCallback(nullptr, nullptr);
  return ended;
}

// Pictures far slower than the encoder's 23.976 a second each last their own time: the
// output's pictures span what the source's do, beside the whole sound.
TEST_F(FileTranscoder, SlowPicturesKeepTimeWithTheSound) {
  // 1 and 5 fps sources, each 30 s long with 30 s of sound.
  for (int fps : {1, 5}) {
    SCOPED_TRACE(fps);
    const std::string source = path("slow" + std::to_string(fps) + ".avi"), out = source + ".mpg";
    ASSERT_TRUE(run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:duration=30:rate=" + std::to_string(fps),
                            "-f", "lavfi", "-i", "sine=sample_rate=44100:duration=30", "-c:v", "mpeg4", "-c:a",
                            "libmp3lame", source}));
    CFileTranscoder t;
    ASSERT_EQ(t.CanTranscode(source.c_str()), S_OK);
    ASSERT_TRUE(play_to_end(t, out));
    // ffmpeg's pictures run a little past the sound: the output's follow the source's.
    const qbx::testkit::MediaSpans want = qbx::testkit::media_spans(source), got = qbx::testkit::media_spans(out);
    // The source's spans must already agree within 1.5 s. The output's pictures must lie within
    // 0.3 s of the source's span, and its sound must fall at most 0.3 s short.
    ASSERT_NEAR(want.video.span, want.audio.span, 1.5);
    EXPECT_NEAR(got.video.span, want.video.span, 0.3);
    EXPECT_GT(got.audio.span, want.audio.span - 0.3);
  }
}

// Once the sound has ended, the pictures go on unchecked; a seek back while paused brings
// the sound again, so the check starts afresh, and a seek past the sound's end brings its
// end again.
TEST_F(FileTranscoder, ASeekClearsTheSoundsEnd) {
  const std::string source = path("p8s2.avi");
  ASSERT_TRUE(qbx::testkit::make_uneven_avi(source, 8, 2));
  CFileTranscoder t;
  ASSERT_EQ(t.CanTranscode(source.c_str()), S_OK);
  SampleFlow& flow = t.flow();
  // Waits up to 60 s for the flow to mark the sound's end.
  auto sound_ends = [&] {
    return qbx::testkit::wait_until([&] { return flow.sound_ended.load(); }, std::chrono::seconds(60));
  };
  ASSERT_EQ(t.SetClock(0), S_OK);
  ASSERT_EQ(t.Start(), S_OK);
  ASSERT_TRUE(sound_ends());
  // A seek to the start, then one to 5 s (5 * 1e7 in 100 ns units), which lies past the sound's
  // end.
  for (LONGLONG at : {LONGLONG(0), LONGLONG(5 * 10000000)}) {
    SCOPED_TRACE(at);
    ASSERT_EQ(t.Pause(), S_OK);
    ASSERT_TRUE(flow.sound_ended);
    ASSERT_EQ(t.SetPosition(&at), S_OK);
    // Past the sound's end, its end may come back at once from the paused graph.
    if (at == 0) {
      EXPECT_FALSE(flow.sound_ended);
    }
    // A seek clears the flow's picture and sound counts before the graph resumes.
    EXPECT_EQ(flow.frames_delivered(), 0u);
    EXPECT_EQ(flow.frames_audio(), 0u);
    ASSERT_EQ(t.Resume(), S_OK);
    EXPECT_TRUE(sound_ends());
    // From the start the sound came again and was counted; from past its end, none came.
    EXPECT_EQ(flow.audio_bytes() > 0, at == 0);
  }
  EXPECT_EQ(t.Stop(), S_OK);
}

}  // namespace
}  // namespace qbx::transcoder

namespace qbx::transcoder {
namespace {

// A source larger than the frame is scaled into it before the letterbox filter, and the
// processor check still counts it at its own size; a source that fits has no scaler.
TEST_F(FileTranscoder, LargeSourcesAreScaledIntoTheFrame) {
  // A one-second 854x480 source at 25 fps with 48 kHz sound, saved as an AVI and as a recording.
  const std::string d = dir_->str() + "/";
  const std::vector<std::string> av = {"-f", "lavfi", "-i", "testsrc=size=854x480:rate=25:duration=1", "-f", "lavfi",
                                       "-i", "sine=sample_rate=48000:duration=1"};
  auto make = [&](std::vector<std::string> codecs, const std::string& out) {
    std::vector<std::string> args = av;
    args.insert(args.end(), codecs.begin(), codecs.end());
    args.push_back(d + out);
    ASSERT_TRUE(run_ffmpeg(args)) << out;
  };
  make({"-c:v", "mpeg4", "-vtag", "DIVX", "-c:a", "mp2"}, "wide.avi");
  make({"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "asf"}, "wide.dvr-ms");
  struct Case {
    DWORD mhz, ntsc, letterbox;
    const char* file;
    DWORD W, H;
    LONG vert;
    bool scaled;
  } cases[] = {
      {3000, 1, 1, "wide.avi", 720, 480, 1, true},
      {3000, 0, 1, "wide.avi", 720, 576, 1, true},
      {2000, 1, 1, "wide.avi", 720, 240, 2, true},  // 409,920 pixels counted: halved
      {3000, 1, 1, "wide.dvr-ms", 720, 480, 1, true},
      {3000, 1, 0, "wide.avi", 854, 480, 1, false},  // no letterbox: its own size
      {3000, 1, 1, "divx.avi", 352, 240, 1, false},
  };
  for (const Case& c : cases) {
    const std::string where = std::string(c.file) + " " + std::to_string(c.mhz) + " MHz ntsc " +
                              std::to_string(c.ntsc) + " letterbox " + std::to_string(c.letterbox);
    set_mhz(c.mhz);
    // Both switches are set before construction and removed once every case has run.
    set_dword(kFileKey, "bIsNTSC", c.ntsc);
    set_dword(kFileKey, "bLetterbox", c.letterbox);
    CFileTranscoder t;
    ASSERT_EQ(t.CanTranscode(path(c.file).c_str()), S_OK) << where;
    EXPECT_EQ(t.output_size().width, c.W) << where;
    EXPECT_EQ(t.output_size().height, c.H) << where;
    // At 2000 MHz the scaled source is still counted at 854x480, so it is halved to 720x240 with
    // vertical scale 2. With no letterbox it keeps its own size and is not scaled.
    EXPECT_EQ(t.output_size().vert_scale, c.vert) << where;
    EXPECT_EQ(t.output_size().scaled, c.scaled) << where;
    // The scaler appears in the encode graph exactly when the source was scaled.
    EXPECT_EQ(names(t.encode_graph()).count("Picture Scaler"), c.scaled ? 1u : 0u) << where;
  }
  delete_value(kFileKey, "bIsNTSC");
  delete_value(kFileKey, "bLetterbox");
  set_mhz(3000);
}

}  // namespace
}  // namespace qbx::transcoder
