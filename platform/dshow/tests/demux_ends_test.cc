// Where the demultiplexer ends each stream, on ffmpeg-made files of uneven or broken ends:
// each pin delivers every packet libavformat reads of its stream, in order, and a stream
// that ends before the other ends before the other delivers anything past that end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/byte_order.h"
#include "platform/dshow/dshow.h"
#include "platform/dshow/ffmpeg/demux.h"
#include "testkit/command.h"
#include "testkit/graph_harness.h"
#include "testkit/media_tools.h"
#include "testkit/temp_dir.h"

namespace qbx::dshow::av {
namespace {

constexpr CLSID CLSID_PacketSink = qbx::com::guid("{4D1C2B7A-90E1-4F3A-8C55-0A6B7E2D1F02}");
constexpr REFERENCE_TIME kSecond = 10000000;

// What both sinks saw, in the order it came: samples and ends of stream.
struct Event {
  int sink;
  REFERENCE_TIME start;  // -1 for the end
};
struct EventLog {
  std::mutex mutex;
  std::vector<Event> events;
  void add(int sink, REFERENCE_TIME start) {
    std::lock_guard lock(mutex);
    events.push_back({sink, start});
  }
};

// Takes any compressed type and logs each sample's start time and its end of stream.
class PacketSink : public CBaseRenderer {
 public:
  PacketSink(int id, EventLog* log, HRESULT* phr)
      : CBaseRenderer(CLSID_PacketSink, "packet sink", nullptr, phr), id_(id), log_(log) {}
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  HRESULT DoRenderSample(IMediaSample* sample) override {
    REFERENCE_TIME s = -1, e = -1;
    sample->GetTime(&s, &e);
    log_->add(id_, s);
    return S_OK;
  }
  HRESULT EndOfStream() override {
    log_->add(id_, -1);
    return CBaseRenderer::EndOfStream();
  }

 private:
  int id_;
  EventLog* log_;
};

class MemoryBytes : public ByteSource {
 public:
  explicit MemoryBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  int read(int64_t pos, uint8_t* buffer, int length) override {
    if (pos >= int64_t(bytes_.size())) return 0;
    const int n = int(std::min<int64_t>(length, int64_t(bytes_.size()) - pos));
    std::memcpy(buffer, bytes_.data() + pos, size_t(n));
    return n;
  }
  int64_t size() override { return int64_t(bytes_.size()); }

 private:
  std::string bytes_;
};

// What libavformat alone reads of one stream: its packets and where the last one ends.
struct Read {
  size_t packets = 0;
  REFERENCE_TIME last_start = -1;
  REFERENCE_TIME end = -1;
};

REFERENCE_TIME units(const std::string& seconds) {
  return seconds.empty() || seconds == "N/A" ? 0 : REFERENCE_TIME(std::stod(seconds) * kSecond + 0.5);
}

// By stream index; times from the first packet's pts of the file, as the pins give them.
std::map<int, Read> probe_packets(const std::string& file) {
  const std::string csv = testkit::capture_output({"ffprobe", "-v", "error", "-show_entries",
                                                   "packet=stream_index,pts_time,duration_time", "-of", "csv=p=0",
                                                   file});
  std::map<int, Read> out;
  std::istringstream lines(csv);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string x; std::getline(fields, x, ',');) f.push_back(x);
    if (f.size() < 2) continue;
    Read& r = out[std::stoi(f[0])];
    ++r.packets;
    r.last_start = std::max(r.last_start, units(f[1]));
    r.end = std::max(r.end, units(f[1]) + (f.size() > 2 ? units(f[2]) : 0));
  }
  return out;
}

// A fixture: how it is made from ffmpeg's output, and which stream (if any) ends first.
struct Layout {
  const char* name;
  int picture_seconds;
  int sound_seconds;
  std::vector<std::string> codecs;  // after the inputs, before the output name
  const char* change;               // what is done to the file ffmpeg wrote
  const char* format;               // forced demuxer (null: probe)
  int picture_rate = 25;
};

const std::vector<std::string> kDivx = {"-c:v", "mpeg4", "-vtag", "DX50", "-g", "25", "-c:a", "libmp3lame",
                                        "-b:a", "64k"};
const std::vector<std::string> kWmv = {"-c:v", "wmv2", "-g", "25", "-c:a", "wmav2", "-b:a", "64k", "-f", "asf"};

std::vector<std::string> with(std::vector<std::string> codecs, const std::vector<std::string>& filters) {
  codecs.insert(codecs.begin(), filters.begin(), filters.end());
  return codecs;
}

const Layout kLayouts[] = {
    {"no_idx1.avi", 10, 10, kDivx, "cut before idx1", "avi"},
    {"cut_at_60.avi", 10, 10, kDivx, "cut at 60%", "avi"},
    {"idx1_half_long.avi", 10, 10, kDivx, "idx1 half long", "avi"},
    {"idx1_half_the_pictures.avi", 10, 10, kDivx, "idx1 half the pictures", "avi"},
    {"sound_ends_first.avi", 10, 3, kDivx, "", "avi"},
    {"sound_3_of_12.wmv", 12, 3, kWmv, "", "asf"},
    {"picture_2_of_12.wmv", 2, 12, kWmv, "", "asf"},
    {"picture_2_of_10.mp4", 2, 10, {"-c:v", "mpeg4", "-g", "25", "-c:a", "libmp3lame", "-b:a", "64k"}, "", nullptr},
    {"sound_2_of_10.mkv", 10, 2, {"-c:v", "mpeg4", "-g", "25", "-c:a", "libmp3lame", "-b:a", "64k"}, "", nullptr},
    // A picture a second: the pictures are absent for most of each second, and go on.
    {"one_picture_a_second.avi", 12, 12, kDivx, "", "avi", 1},
    {"one_picture_a_second.wmv", 12, 12, kWmv, "", "asf", 1},
    {"cut_at_70.wmv", 10, 10, kWmv, "cut at 70%", "asf"},
    // Gaps longer than the others are read ahead of a quiet stream: nothing is lost.
    {"sound_gap_6s.wmv", 15, 15, with(kWmv, {"-af", "aselect='not(between(t,4,10))'"}), "", "asf"},
    {"picture_still_7s.wmv", 15, 15,
     with(kWmv, {"-vf", "select='not(between(t,4,11))'", "-fps_mode", "passthrough"}), "", "asf"},
    // Every picture of a slide show read ahead, well past the furthest a gap is looked for.
    {"picture_every_10s.wmv", 90, 90, with(kWmv, {"-vf", "select='not(mod(n,250))'", "-fps_mode", "passthrough"}),
     "", "asf"},
};

// The RIFF chunks at the top of the first list: where idx1 starts, or -1.
int64_t idx1_at(const std::string& avi) {
  for (size_t pos = 12; pos + 8 <= avi.size();) {
    const uint32_t size = base::get_le32(reinterpret_cast<const uint8_t*>(avi.data()) + pos + 4);
    if (avi.compare(pos, 4, "idx1") == 0) return int64_t(pos);
    pos += 8 + size + (size & 1);
  }
  return -1;
}

// Applies a layout's change to the file; false when the file is not as expected.
bool change(const std::string& path, const std::string& what) {
  if (what.empty()) return true;
  std::string bytes = testkit::read_file(path);
  if (what == "cut at 70%") {
    bytes.resize(bytes.size() * 7 / 10);
    testkit::write_file(path, bytes);
    return true;
  }
  const int64_t idx1 = idx1_at(bytes);
  if (idx1 < 0) return false;
  auto* data = reinterpret_cast<uint8_t*>(bytes.data());
  const uint32_t idx1_size = base::get_le32(data + idx1 + 4);
  if (what == "cut before idx1") {
    bytes.resize(size_t(idx1));
  } else if (what == "cut at 60%") {
    bytes.resize(bytes.size() * 6 / 10);
  } else if (what == "idx1 half long") {
    // A writer that stopped halfway through its index: 16-byte entries.
    base::put_le32(data + idx1 + 4, idx1_size / 32 * 16);
  } else if (what == "idx1 half the pictures") {
    // The later pictures' entries name a stream that is not there.
    int pictures = 0;
    for (uint32_t at = 0; at + 16 <= idx1_size; at += 16) pictures += bytes.compare(size_t(idx1 + 8 + at), 4, "00dc") == 0;
    int seen = 0;
    for (uint32_t at = 0; at + 16 <= idx1_size; at += 16) {
      if (bytes.compare(size_t(idx1 + 8 + at), 4, "00dc") != 0 || ++seen <= pictures / 2) continue;
      std::memcpy(data + idx1 + 8 + at, "99dc", 4);
    }
  }
  testkit::write_file(path, bytes);
  return true;
}

class DemuxEndsTest : public ::testing::TestWithParam<Layout> {
 protected:
  static void SetUpTestSuite() {
    static testkit::TempDir dir;
    folder_ = dir.str();
    ASSERT_EQ(testkit::register_com_servers(folder_, QBXREGSVR_PATH, {GRAPH_SERVER_PATH}), "");
  }

  std::string make(const Layout& l) {
    const std::string path = folder_ + "/" + l.name;
    std::vector<std::string> args = {
        "-f", "lavfi", "-i", "testsrc=size=160x120:rate=" + std::to_string(l.picture_rate) +
                                      ":duration=" + std::to_string(l.picture_seconds),
        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(l.sound_seconds)};
    args.insert(args.end(), l.codecs.begin(), l.codecs.end());
    args.push_back(path);
    EXPECT_TRUE(testkit::run_ffmpeg(args)) << l.name;
    EXPECT_TRUE(change(path, l.change)) << l.name;
    return path;
  }

  // The demultiplexer over the file, its picture pin to sink 0 and its sound pin to sink 1,
  // in a graph without a clock.
  void build(const std::string& path, const char* format) {
    harness_.emplace();
    ASSERT_TRUE(harness_->ok());
    harness_->without_clock();
    auto* demux = new DemuxFilter("demux", nullptr, GUID_NULL);
    demux->NonDelegatingAddRef();
    ASSERT_EQ(demux->open(std::make_unique<MemoryBytes>(testkit::read_file(path)), format, false), S_OK);
    ASSERT_EQ(harness_->add(demux, u"Demux"), S_OK);
    demux_ = demux;
    for (int id = 0; id < 2; ++id) {
      HRESULT hr = S_OK;
      auto* sink = new PacketSink(id, &log_, &hr);
      sink->AddRef();
      ASSERT_EQ(harness_->add(sink, id == 0 ? u"Pictures" : u"Sound"), S_OK);
      IPin* out = testkit::find_pin(demux, PINDIR_OUTPUT, id == 0 ? MEDIATYPE_Video : MEDIATYPE_Audio);
      IPin* in = testkit::find_pin(sink, PINDIR_INPUT, GUID_NULL);
      ASSERT_TRUE(out && in);
      stream_[id] = static_cast<DemuxOutputPin*>(out)->stream();
      EXPECT_EQ(harness_->graph()->ConnectDirect(out, in, nullptr), S_OK);
      out->Release();
      in->Release();
    }
  }

  void run_to_end() {
    LONG code = 0;
    ASSERT_EQ(harness_->run_to_end(30000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
  }

  std::vector<Event> take_events() {
    std::lock_guard lock(log_.mutex);
    return std::exchange(log_.events, {});
  }

  // Each sink got every packet of its stream and then its end; the stream that ends
  // first (if one does) ended before the other gave anything past its end.
  void expect_whole(const std::vector<Event>& events, const std::map<int, Read>& want, REFERENCE_TIME from) {
    REFERENCE_TIME end_at[2] = {-1, -1};
    for (int id = 0; id < 2; ++id) {
      SCOPED_TRACE(id == 0 ? "pictures" : "sound");
      size_t count = 0, ends = 0, back = 0;
      REFERENCE_TIME last = -1;
      for (const Event& e : events) {
        if (e.sink != id) continue;
        if (e.start == -1) {
          ++ends;
        } else {
          ++count;
          back += e.start >= 0 && e.start < last;
          last = std::max(last, e.start);
        }
      }
      EXPECT_EQ(back, 0u) << "samples before one already delivered";
      const Read& r = want.at(stream_[id]);
      EXPECT_EQ(count, r.packets);
      EXPECT_EQ(ends, 1u);
      if (r.packets && count) {
        EXPECT_NEAR(double(last), double(r.last_start - from), 10000.0);
      }
      end_at[id] = r.end - from;
    }
    const int shorter = end_at[0] + kSecond < end_at[1] ? 0 : end_at[1] + kSecond < end_at[0] ? 1 : -1;
    if (shorter < 0) return;
    // Nothing of the other stream from a frame past the shorter's end before that end.
    for (const Event& e : events) {
      if (e.sink == shorter && e.start == -1) break;
      if (e.sink != shorter) {
        EXPECT_LE(e.start, end_at[shorter] + 400000) << "before the shorter stream's end";
      }
    }
  }

  static std::string folder_;
  std::optional<testkit::GraphHarness> harness_;
  DemuxFilter* demux_ = nullptr;
  EventLog log_;
  int stream_[2] = {-1, -1};
};

std::string DemuxEndsTest::folder_;

TEST_P(DemuxEndsTest, EachPinDeliversWhatTheFileHoldsAndEndsWithIt) {
  const Layout& l = GetParam();
  const std::string path = make(l);
  if (HasFailure()) return;
  const auto want = probe_packets(path);
  ASSERT_EQ(want.size(), 2u);
  build(path, l.format);
  if (HasFatalFailure()) return;
  run_to_end();
  expect_whole(take_events(), want, units(testkit::probe(path)["format.start_time"]));
}

// A learnt end holds for a play from beyond it; a play from before it learns it anew.
TEST_F(DemuxEndsTest, APlayFromBeyondALearntEndEndsAtOnceAndOneFromBeforeLearnsItAnew) {
  const Layout l = {"picture_2_of_12_seek.wmv", 2, 12, kWmv, "", "asf"};
  const std::string path = make(l);
  if (HasFailure()) return;
  const auto want = probe_packets(path);
  build(path, l.format);
  if (HasFatalFailure()) return;
  run_to_end();
  expect_whole(take_events(), want, 0);

  LONGLONG at = 8 * kSecond;
  ASSERT_EQ(harness_->seeking()->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
            S_OK);
  LONG code = 0;
  ASSERT_EQ(harness_->events()->WaitForCompletion(30000, &code), S_OK);
  // The pictures give their end and nothing else; the sound plays from the position.
  std::vector<Event> events = take_events();
  std::vector<Event> pictures;
  std::copy_if(events.begin(), events.end(), std::back_inserter(pictures), [](const Event& e) { return e.sink == 0; });
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_EQ(pictures[0].start, -1);
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const Event& e) { return e.sink == 1 && e.start >= 0; }));

  at = 0;
  ASSERT_EQ(harness_->seeking()->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
            S_OK);
  ASSERT_EQ(harness_->events()->WaitForCompletion(30000, &code), S_OK);
  expect_whole(take_events(), want, 0);
}

// Played from inside a gap, the stream comes back where its packets do.
TEST_F(DemuxEndsTest, APlayFromInsideAGapGoesOnWhenTheStreamComesBack) {
  const Layout l = {"sound_gap_seek.wmv", 20, 20, with(kWmv, {"-af", "aselect='not(between(t,4,12))'"}), "", "asf"};
  const std::string path = make(l);
  if (HasFailure()) return;
  build(path, l.format);
  if (HasFatalFailure()) return;
  LONGLONG at = 5 * kSecond;
  ASSERT_EQ(harness_->seeking()->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
            S_OK);
  run_to_end();
  size_t sounds = 0, ends = 0;
  REFERENCE_TIME first = -1;
  for (const Event& e : take_events()) {
    if (e.sink != 1) continue;
    if (e.start == -1) {
      ++ends;
      continue;
    }
    if (first < 0) first = e.start;
    ++sounds;
  }
  // The sound from 12 s to 20 s, 7 s into the play.
  EXPECT_EQ(ends, 1u);
  EXPECT_GT(sounds, 150u);
  EXPECT_NEAR(double(first), 7.0 * kSecond, 0.1 * kSecond);
}

std::string layout_name(const ::testing::TestParamInfo<Layout>& info) {
  std::string n = info.param.name;
  for (char& c : n)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Files, DemuxEndsTest, ::testing::ValuesIn(kLayouts), layout_name);

}  // namespace
}  // namespace qbx::dshow::av
