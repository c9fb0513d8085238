// libav*'s own messages during plays: none on the terminal; warnings of a damaged file in
// the debug log, each kind once per stream.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dshow/dshow.h"
#include "platform/dshow/ffmpeg/sources.h"
#include "testkit/command.h"
#include "testkit/graph_harness.h"
#include "testkit/media_tools.h"
#include "testkit/temp_dir.h"

namespace qbx::dshow::av {
namespace {

constexpr CLSID CLSID_PictureSink = qbx::com::guid("{4D1C2B7A-90E1-4F3A-8C55-0A6B7E2D1F11}");

// Takes pictures of one subtype; keeps the first.
class PictureSink : public CBaseRenderer {
 public:
  PictureSink(const GUID& subtype, HRESULT* phr)
      : CBaseRenderer(CLSID_PictureSink, "picture sink", nullptr, phr), subtype_(subtype) {}
  HRESULT CheckMediaType(const CMediaType* mt) override {
    return *mt->Type() == MEDIATYPE_Video && *mt->Subtype() == subtype_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT DoRenderSample(IMediaSample* sample) override {
    std::lock_guard lock(mutex_);
    if (pictures++ == 0) {
      BYTE* p = nullptr;
      sample->GetPointer(&p);
      first.assign(p, p + sample->GetActualDataLength());
    }
    return S_OK;
  }

  std::mutex mutex_;
  int pictures = 0;
  std::vector<uint8_t> first;

 private:
  GUID subtype_;
};

// Standard error goes into a file while this lives.
class StderrToFile {
 public:
  explicit StderrToFile(const std::string& path) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    FILE* f = std::fopen(path.c_str(), "w");
    ::dup2(::fileno(f), 2);
    std::fclose(f);
  }
  ~StderrToFile() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
  }
  StderrToFile(const StderrToFile&) = delete;
  StderrToFile& operator=(const StderrToFile&) = delete;

 private:
  int saved_ = -1;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A libav* line as its kind: the context's name and the text without its numbers.
std::string kind_of(const std::string& line) {
  static const std::regex address(" @ 0x[0-9a-f]+\\]"), number("0x[0-9a-f]+|[0-9]+");
  return std::regex_replace(std::regex_replace(line, address, "]"), number, "#");
}

bool from_libav(const std::string& line) { return line.find(" @ 0x") != std::string::npos; }

class AvLogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testkit::TempDir;
    ASSERT_EQ(testkit::register_com_servers(dir_->str(), QBXREGSVR_PATH, {GRAPH_SERVER_PATH, AV_ROLES_SERVER_PATH}),
              "");
    // Full-range 4:2:0 pictures, as cameras write them.
    ASSERT_TRUE(testkit::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-c:v", "mjpeg",
                                     "-q:v", "3", "-pix_fmt", "yuvj420p", clip()}));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    log_ = dir_->str() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
    ::setenv("QBX_DEBUG_LOG", log_.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("QBX_DEBUG_LOG"); }

  static std::string clip() { return dir_->str() + "/camera.avi"; }

  // Plays the file through the AVI splitter and our decoder into a sink of the subtype, with
  // standard error caught; the pictures shown, and what reached standard error.
  int play(const std::string& file, const GUID& subtype, std::string* err, std::vector<uint8_t>* first = nullptr) {
    const std::string err_file = dir_->str() + "/stderr.txt";
    int pictures = -1;
    {
      StderrToFile caught(err_file);
      testkit::GraphHarness graph;
      if (!graph.ok()) return -1;
      HRESULT hr = S_OK;
      auto* sink = new PictureSink(subtype, &hr);
      sink->AddRef();
      IBaseFilter* source = graph.add(CLSID_AsyncReader, u"Source File Reader");
      IBaseFilter* splitter = graph.add(CLSID_AviSplitter, u"AVI Splitter");
      IFileSourceFilter* load = nullptr;
      if (source && splitter && graph.add(sink, u"Video Grabber") == S_OK &&
          SUCCEEDED(source->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&load)))) {
        const std::u16string name(file.begin(), file.end());
        LONG code = 0;
        if (load->Load(reinterpret_cast<LPCOLESTR>(name.c_str()), nullptr) == S_OK &&
            graph.connect(source, splitter) == S_OK && graph.connect(splitter, sink) == S_OK) {
          graph.without_clock();
          if (graph.run_to_end(20000, &code) == S_OK && code == EC_COMPLETE) {
            std::lock_guard lock(sink->mutex_);
            pictures = sink->pictures;
            if (first) *first = sink->first;
          }
        }
        load->Release();
      }
      graph.release();
    }
    *err = testkit::read_file(err_file);
    return pictures;
  }
  std::vector<std::string> logged() const { return lines_of(testkit::read_file(log_)); }

  static testkit::TempDir* dir_;
  std::string log_;
};

testkit::TempDir* AvLogTest::dir_ = nullptr;

TEST_F(AvLogTest, FullRangePicturesPlayWithoutALibavLine) {
  const std::string raw = dir_->str() + "/first.yuv";
  ASSERT_TRUE(testkit::run_ffmpeg({"-i", clip(), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "yuv420p", raw}));
  const std::string expected = testkit::read_file(raw);
  for (const GUID* subtype : {&MEDIASUBTYPE_YV12, &MEDIASUBTYPE_RGB32}) {
    SCOPED_TRACE(subtype == &MEDIASUBTYPE_YV12 ? "YV12" : "RGB32");
    std::string err;
    std::vector<uint8_t> first;
    EXPECT_EQ(play(clip(), *subtype, &err, &first), 50);
    for (const std::string& line : lines_of(err)) EXPECT_FALSE(from_libav(line)) << line;
    for (const std::string& line : logged()) EXPECT_FALSE(from_libav(line)) << line;
    if (subtype != &MEDIASUBTYPE_YV12) continue;
    // Brought to the video range as ffmpeg brings it: black 16, white 235.
    const size_t y = 160 * 120;
    ASSERT_EQ(first.size(), expected.size());
    int worst = 0;
    for (size_t i = 0; i < y; ++i) worst = std::max(worst, std::abs(int(first[i]) - int(uint8_t(expected[i]))));
    EXPECT_LE(worst, 2);
  }
}

// Every picture damaged alike: ffmpeg itself says so for each, our log once per kind of
// message for each play.
TEST_F(AvLogTest, DamagedPicturesWarnOncePerKindInTheDebugLog) {
  std::string bytes = testkit::read_file(clip());
  int damaged = 0;
  for (size_t at = bytes.find("\xFF\xDA"); at != std::string::npos && at + 200 < bytes.size();
       at = bytes.find("\xFF\xDA", at + 2)) {
    // Past the scan header, into the coded picture: bytes that are no marker.
    for (size_t i = at + 40; i < at + 72; ++i) bytes[i] = char(0x55 + (i % 7) * 0x11);
    ++damaged;
  }
  ASSERT_EQ(damaged, 50);
  const std::string file = dir_->str() + "/damaged.avi";
  testkit::write_file(file, bytes);

  const testkit::Ran ffmpeg = testkit::run_shell("ffmpeg -nostdin -hide_banner -loglevel warning -i '" + file +
                                                 "' -f null - 2>&1");
  ASSERT_EQ(ffmpeg.code, 0) << ffmpeg.out;
  int told = 0;
  for (const std::string& line : lines_of(ffmpeg.out)) told += line.rfind("[mjpeg", 0) == 0;
  ASSERT_GE(told, damaged) << ffmpeg.out;

  std::map<std::string, int> kinds;
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    std::string err;
    EXPECT_GT(play(file, MEDIASUBTYPE_YV12, &err), 0);
    for (const std::string& line : lines_of(err)) EXPECT_FALSE(from_libav(line)) << line;
    std::map<std::string, int> now;
    for (const std::string& line : logged()) {
      if (from_libav(line)) ++now[kind_of(line)];
    }
    ASSERT_FALSE(now.empty());
    if (round == 1) {
      for (const auto& [kind, count] : now) EXPECT_EQ(count, 1) << kind;
      EXPECT_LT(int(now.size()), told);
      kinds = now;
    } else {
      // The second play is a stream of its own: each kind again, once.
      for (auto& [kind, count] : kinds) count *= 2;
      EXPECT_EQ(now, kinds);
    }
  }
}

}  // namespace
}  // namespace qbx::dshow::av
