/*
 * Helpers shared by the reader tests: a mutex-guarded log of posted event codes, a clock that
 * jumps by each requested sleep, a writer whose getters report atomics the test sets, and
 * whole-file byte helpers. Test recordings are made by ffmpeg on first request, into one temporary
 * folder kept for the life of the program. recordings() checks once whether ffmpeg exists.
 * split_recording turns one recording into a main file plus numbered parts, and read_all drains a
 * PartFileReader in 393216-byte buffers.
 */
#include "filters/zelfread/tests/reader_test_support.h"

#include <stdio.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "testkit/command.h"
#include "testkit/mpeg_builder.h"
#include "testkit/temp_dir.h"

namespace zelfread::test {

// Posting and reading may happen on different threads, so every access to codes_ takes the lock.
void EventLog::post_reader_event(long code) {
  std::lock_guard<std::mutex> lock(mutex_);
  codes_.push_back(code);
}
// Returns a copy, so the caller can inspect it without holding the lock.
std::vector<long> EventLog::codes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return codes_;
}
bool EventLog::has(long code) { return count(code) > 0; }
// Counts all matches under one lock, so a concurrent post cannot land halfway through the count.
int EventLog::count(long code) {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (long c : codes_) n += c == code;
  return n;
}
void EventLog::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  codes_.clear();
}

// Advances the fake time by the full amount but really sleeps only 1 ms. A reader waiting in a
// loop still yields, without slowing the test.
void FakeClock::sleep_ms(std::uint32_t ms) {
  now += ms;
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Each getter stores the current atomic value and returns 0 as success; the test may change the
// atomics at any time.
long FakeWriter::GetBytesWritten(std::int64_t* bytes) {
  *bytes = written.load();
  return 0;
}
long FakeWriter::GetCircularSizeMB(std::uint32_t* mb) {
  *mb = circular_mb.load();
  return 0;
}
long FakeWriter::GetByteRate(double* rate) {
  *rate = byte_rate.load();
  return 0;
}
long FakeWriter::GetSuggestedRate(double* rate) {
  *rate = suggested.load();
  return 0;
}

// Truncates, so any earlier contents are replaced.
void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void append_bytes(const std::filesystem::path& path, const std::uint8_t* data, std::size_t n) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
}

Bytes read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Encodes the header into kHeaderSize bytes and writes them at the start of the file.
void write_index(const std::filesystem::path& path, const index_format::Header& header) {
  Bytes raw(index_format::kHeaderSize);
  index_format::encode(header, raw.data());
  // Written in place, as the writer rewrites it.
  FILE* f = fopen(path.c_str(), "r+b");
  // Opening with r+b keeps any bytes past the header; the file is created only when it does not
  // exist yet.
  if (!f) f = fopen(path.c_str(), "wb");
  if (!f) return;
  fwrite(raw.data(), 1, raw.size(), f);
  fclose(f);
}

namespace {

// A function-local static, so the folder is made on first use and kept until program exit.
const std::filesystem::path& folder() {
  static qbx::testkit::TempDir dir;
  return dir.path();
}

// Made once; a failed run leaves no file, and the test that opens it fails.
std::filesystem::path make(const char* name, const std::string& args) {
  const std::filesystem::path out = folder() / name;
  // An existing file is reused, so each recording is encoded at most once per program run.
  if (!std::filesystem::exists(out)) {
    if (qbx::testkit::run_shell("ffmpeg -nostdin -v error -y " + args + " " + out.string() + " 2>&1").code != 0)
      std::filesystem::remove(out);
  }
  return out;
}

// Shared tail of the arguments: a 6-second sine audio input, MPEG-2 video with a GOP of 12, 192
// kbit/s MP2 audio and the vob muxer.
const std::string kVideo = " -f lavfi -i sine=frequency=440 -t 6 -g 12 -c:v mpeg2video -c:a mp2 -b:a 192k -f vob ";

}  // namespace

std::filesystem::path Recordings::normal() const {
  // Video is held at a constant 3 Mbit/s by equal bitrate, maxrate and minrate.
  static const auto path = make("normal.mpg", "-f lavfi -i testsrc=size=720x576:rate=25" + kVideo +
                                                  "-b:v 3M -maxrate 3M -minrate 3M -bufsize 1835k");
  return path;
}

std::filesystem::path Recordings::big_i() const {
  static const auto path = make(
      "bigi.mpg",
      "-f lavfi -i \"testsrc=size=720x576:rate=25,noise=alls=100:allf=t+u:enable='lt(mod(t,1),0.5)'\"" + kVideo + "-q:v 1");
  return path;
}

std::filesystem::path Recordings::mpeg1() const {
  // Three seconds of MPEG-1 video with MP2 audio, muxed as an MPEG-1 system stream.
  static const auto path = make("mpeg1.mpg",
                                "-f lavfi -i testsrc=size=352x240:rate=30 -f lavfi -i sine -t 3 -c:v mpeg1video -b:v 1M "
                                "-c:a mp2 -f mpeg");
  return path;
}

const Recordings& recordings() {
  // The ffmpeg check runs once. error stays empty when ffmpeg -version succeeds, and SetUp stops a
  // test when it is not empty.
  static const Recordings r = [] {
    Recordings made;
    if (qbx::testkit::run_shell("ffmpeg -version >/dev/null 2>&1").code != 0) made.error = "ffmpeg is not installed (Debian package ffmpeg)";
    return made;
  }();
  return r;
}

void split_recording(const std::filesystem::path& whole, const std::filesystem::path& main,
                     const std::vector<std::int64_t>& cuts) {
  const Bytes all = read_bytes(whole);
  std::string base = main.string();
  // Drops the last four characters, so main is expected to end in ".mpg".
  base = base.substr(0, base.size() - 4);
  std::size_t from = 0;
  // Writes cuts.size()+1 files. With {1000001, 2000003}, the main file gets bytes 0..1000000, #1
  // gets 1000001..2000002 and #2 the rest. Cuts must rise and stay within the file.
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    const std::size_t to = i < cuts.size() ? static_cast<std::size_t>(cuts[i]) : all.size();
    const std::filesystem::path name = i == 0 ? main : std::filesystem::path(base + "#" + std::to_string(i) + ".mpg");
    write_bytes(name, Bytes(all.begin() + static_cast<std::ptrdiff_t>(from), all.begin() + static_cast<std::ptrdiff_t>(to)));
    from = to;
  }
}

Bytes read_all(PartFileReader& reader, int* last_result) {
  Bytes out;
  Bytes buffer(393216);
  // Stops on the first result other than 1, which is stored in last_result when given. The guard
  // caps the loop at 100000 reads.
  for (int guard = 0; guard < 100000; ++guard) {
    std::uint32_t length = static_cast<std::uint32_t>(buffer.size());
    const int r = reader.ReadNext(buffer.data(), length);
    // ReadNext sets length to the bytes it filled, so only those are appended.
    if (r == 1) out.insert(out.end(), buffer.begin(), buffer.begin() + length);
    if (r != 1) {
      if (last_result) *last_result = r;
      break;
    }
  }
  return out;
}

// The clock defaults to 0.
Bytes pack_header(std::int64_t clock) { return qbx::testkit::mpeg::mpeg2_pack_header(clock); }

}  // namespace zelfread::test
