// Fast forward and fast reverse: picture spans of hand-made layouts and of recordings
// made by ffmpeg, checked by ffprobe.
#include <gtest/gtest.h>

#include <filesystem>

#include "filters/zelfread/part_file_reader.h"
#include "filters/zelfread/span_search.h"
#include "filters/zelfread/tests/reader_test_support.h"
#include "testkit/command.h"
#include "testkit/temp_dir.h"

namespace zelfread::test {
namespace {

namespace fs = std::filesystem;
using qbx::testkit::TempDir;

// Buffer size handed to every fast read; the reverse cases below depend on it.
constexpr std::uint32_t kPinBuffer = 393216;

// Overwrites in place, so b must already reach at plus the byte count.
void put(Bytes& b, std::size_t at, std::initializer_list<std::uint8_t> bytes) {
  std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}
void put_pack(Bytes& b, std::size_t at) {
  const Bytes p = pack_header();
  std::copy(p.begin(), p.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}
void put_picture(Bytes& b, std::size_t at, int type) {
  // The coding type goes into bits 3-5 of byte 5, where picture_type reads it.
  put(b, at, {0, 0, 1, 0x00, 0x00, static_cast<std::uint8_t>(type << 3)});
}

struct Span {
  Bytes bytes;
  std::int64_t position;  // the reader's position after the call
};

// Reads spans until a call returns other than 1 and stores each with the reader's position; last
// gets that return, and guard bounds the loop.
std::vector<Span> spans(PartFileReader& reader, bool forward, int* last = nullptr, int guard = 1000) {
  std::vector<Span> out;
  Bytes buffer(kPinBuffer);
  for (int i = 0; i < guard; ++i) {
    std::uint32_t length = kPinBuffer;
    const int r = forward ? reader.ReadFastForward(buffer.data(), length) : reader.ReadFastReverse(buffer.data(), length);
    if (r != 1) {
      if (last) *last = r;
      break;
    }
    out.push_back({Bytes(buffer.begin(), buffer.begin() + length), reader.position()});
  }
  return out;
}

// Each test gets a fresh event log, clock and temporary directory.
class FastReadTest : public ::testing::Test {
 protected:
  EventLog events;
  FakeClock clock;
  TempDir dir;
};

TEST_F(FastReadTest, ForwardSpansOfAHandMadeLayout) {
  // The 0x55 filler holds no start codes, so only the placed headers are found.
  Bytes file(700000, 0x55);
  put_pack(file, 0);
  put_picture(file, 10000, 3);  // a B picture first: passed by 10,004
  put_pack(file, 19000);
  put_picture(file, 20000, kIPicture);
  put(file, 30000, {0, 0, 1, 0xC0});  // audio up to the next pack: 1,000 bytes
  put_pack(file, 31000);
  put(file, 40000, {0, 0, 1, 0xC1});  // another audio stream stays
  put_pack(file, 60000);
  put_picture(file, 60100, kPPicture);
  put_pack(file, 100000);
  put_picture(file, 100100, 3);
  put_pack(file, 140000);
  put_picture(file, 140100, kIPicture);
  put_pack(file, 150000);
  put_picture(file, 150100, 3);
  put_pack(file, 300000);
  put_picture(file, 300100, kIPicture);
  put_pack(file, 340000);
  put_picture(file, 340100, 3);
  const fs::path main = dir.path() / "layout.mpg";
  write_bytes(main, file);

  PartFileReader reader("C:\\zelQuib.mpg", &events, 1, clock);
  ASSERT_EQ(reader.Open(main.string()), 0u);
  ASSERT_EQ(reader.DetectKind(), kKindMpeg2Program);
  reader.EnableReading();
  int last = -1;
  const std::vector<Span> got = spans(reader, true, &last);
  ASSERT_EQ(got.size(), 3u);
  // From the pack at 19,000 to the pack at 60,000 is 41,000 bytes, less the 1,000-byte 0xC0 packet
  // at 30,000.
  EXPECT_EQ(got[0].bytes.size(), 41000u - 1000u);
  EXPECT_EQ(got[0].position, 60000);
  // The first 11,000 bytes come from 19,000; the rest resume at the pack at 31,000 that ended the
  // audio packet.
  EXPECT_TRUE(std::equal(got[0].bytes.begin(), got[0].bytes.begin() + 11000, file.begin() + 19000));
  EXPECT_TRUE(std::equal(got[0].bytes.begin() + 11000, got[0].bytes.end(), file.begin() + 31000));
  EXPECT_EQ(got[1].bytes.size(), 40000u);  // the P picture
  EXPECT_EQ(got[1].position, 100000);
  EXPECT_EQ(got[2].bytes.size(), 10000u);  // the next I picture
  EXPECT_EQ(got[2].position, 150000);
  // The forward loop ends on a return of 0, with stream end as the last event.
  EXPECT_EQ(last, 0);
  EXPECT_EQ(events.codes().back(), kEvStreamEnd);

  // Backward: the I picture at 300,100; the earlier ones lie within a buffer of the start.
  events.clear();
  reader.SeekTo(430000);
  const std::vector<Span> back = spans(reader, false, &last);
  ASSERT_EQ(back.size(), 1u);
  // Backward, the span runs from the pack at 300,000 to the pack at 340,000.
  EXPECT_EQ(back[0].position, 300000);
  EXPECT_EQ(back[0].bytes.size(), 40000u);
  EXPECT_EQ(last, 0);
  EXPECT_EQ(events.codes().back(), kEvStreamStart);

  // Backward from a position less than the buffer: nothing.
  events.clear();
  // One byte less than the buffer: the read gives 0 and raises only the start event.
  reader.SeekTo(kPinBuffer - 1);
  std::uint32_t length = kPinBuffer;
  Bytes buffer(kPinBuffer);
  EXPECT_EQ(reader.ReadFastReverse(buffer.data(), length), 0);
  EXPECT_EQ(events.codes(), std::vector<long>{kEvStreamStart});
}

TEST_F(FastReadTest, ReverseStopsAtTheOldestDataOfACircularFile) {
  // Eight MiB, the circle's size, with one pack at its start.
  Bytes file(8 * kMiB, 0x55);
  put_pack(file, 0);
  const fs::path main = dir.path() / "circ.mpg";
  write_bytes(main, file);
  index_format::Header h;
  h.flags = 0x11;
  h.bytes_written = 20 * kMiB;
  h.circular_mb = 8;
  h.write_counter = 1;
  write_index(dir.path() / "circ.img", h);
  PartFileReader reader("C:\\zelQuib.mpg", &events, 1, clock);
  ASSERT_EQ(reader.Open(main.string()), 0u);
  // 20 MiB written less the 8 MiB circle is 12 MiB; the opening position is expected 4,096 bytes
  // past that.
  EXPECT_EQ(reader.position(), 12 * kMiB + 4096);
  ASSERT_EQ(reader.DetectKind(), kKindMpeg2Program);
  FakeWriter writer;
  writer.circular_mb = 8;
  writer.written = 20 * kMiB;
  // The writer reports the same circle and byte count as the index.
  reader.SetWriter(&writer);
  reader.EnableReading();
  reader.SeekTo(20 * kMiB);
  Bytes buffer(kPinBuffer);
  std::uint32_t length = kPinBuffer;
  EXPECT_EQ(reader.ReadFastReverse(buffer.data(), length), 0);
  // The read returns no span and raises only the circular-oldest event.
  EXPECT_EQ(events.codes(), std::vector<long>{kEvCircularOldest});
  const std::int64_t window_start = reader.position() - kFastWindow;
  // The oldest byte still held: 20 MiB less (8 MiB - 1).
  const std::int64_t oldest = 20 * kMiB - (8 * kMiB - 1);
  // The last window, kFastWindow bytes back from the position, must contain that byte.
  EXPECT_LE(window_start, oldest);
  EXPECT_GT(window_start + kFastWindow, oldest);
}

// The first picture of a span, and the PTS of the video packet that carries it.
struct SpanPicture {
  int type = -1;
  std::int64_t pts = -1;
};
SpanPicture first_picture(const Bytes& span) {
  SpanPicture r;
  const auto n = static_cast<std::uint32_t>(span.size());
  const std::uint32_t pic = find_code(span.data(), n, kPictureCode);
  if (pic == kNotFound) return r;
  r.type = picture_type(span.data(), n, pic);
  std::uint32_t pes = kNotFound;
  // Keeps the last video packet that starts before the picture.
  for (std::uint32_t at = 0; (at = find_code(span.data(), pic, kVideoCode, at)) != kNotFound; ++at) pes = at;
  // The packet needs 14 bytes for the 5-byte PTS at offset 9, plus the PTS flag in the top bit of
  // byte 7.
  if (pes != kNotFound && pes + 14 <= n && (span[pes + 7] & 0x80)) {
    const std::uint8_t* p = span.data() + pes + 9;
    // 33 bits joined from five bytes, skipping the marker bits as in the pack clock.
    r.pts = static_cast<std::int64_t>((p[0] >> 1) & 7) << 30 | p[1] << 22 | (p[2] >> 1) << 15 | p[3] << 7 | p[4] >> 1;
  }
  return r;
}

bool has_packet(const Bytes& span, std::uint8_t code) {
  return find_code(span.data(), static_cast<std::uint32_t>(span.size()), code) != kNotFound;
}

TEST_F(FastReadTest, RecordingsPlayAtEightTimesBothWays) {
  // An unavailable set of recordings fails the test with its message.
  ASSERT_TRUE(recordings().error.empty()) << recordings().error;
  // The same checks run for both prepared recordings.
  for (const fs::path& whole : {recordings().normal(), recordings().big_i()}) {
    TempDir d;
    const fs::path main = d.path() / "show.mpg";
    split_recording(whole, main, {1000001, 2000003});
    EventLog log;
    PartFileReader reader("C:\\zelQuib.mpg", &log, 1, clock);
    ASSERT_EQ(reader.Open(main.string()), 0u);
    ASSERT_EQ(reader.DetectKind(), kKindMpeg2Program);
    reader.EnableReading();

    int last = -1;
    const std::vector<Span> forward = spans(reader, true, &last);
    ASSERT_GE(forward.size(), 4u) << whole;
    EXPECT_EQ(log.codes().back(), kEvStreamEnd);
    Bytes joined;
    for (std::size_t i = 0; i < forward.size(); ++i) {
      const Bytes& s = forward[i].bytes;
      ASSERT_GE(s.size(), 14u);
      EXPECT_EQ(Bytes(s.begin(), s.begin() + 4), (Bytes{0, 0, 1, 0xBA})) << i;
      EXPECT_EQ(first_picture(s).type, i % 2 == 0 ? kIPicture : kPPicture) << whole << " span " << i;
      EXPECT_FALSE(has_packet(s, kAudioCode)) << i;
      EXPECT_FALSE(has_packet(s, kPaddingCode)) << i;
      if (i > 0) {
        EXPECT_GT(forward[i].position, forward[i - 1].position);
      }
      joined.insert(joined.end(), s.begin(), s.end());
    }
    write_bytes(d.path() / "ff.mpg", joined);
    const std::string types =
        qbx::testkit::run_shell("ffprobe -v error -f mpeg -select_streams v:0 -show_entries frame=pict_type -of csv=p=0 " +
                                (d.path() / "ff.mpg").string() + " 2>/dev/null")
            .out;
    EXPECT_NE(types.find('I'), std::string::npos) << whole;

    log.clear();
    // Reverse reading starts at the total size and runs until a call returns 0.
    reader.SeekTo(reader.TotalSize());
    const std::vector<Span> backward = spans(reader, false, &last);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(log.codes().back(), kEvStreamStart) << whole;
    ASSERT_GE(backward.size(), 2u) << whole;
    std::int64_t previous_pts = INT64_MAX;
    for (std::size_t i = 0; i < backward.size(); ++i) {
      const SpanPicture pic = first_picture(backward[i].bytes);
      EXPECT_EQ(pic.type, kIPicture) << whole << " span " << i;
      ASSERT_GE(pic.pts, 0) << i;
      EXPECT_LT(pic.pts, previous_pts) << whole << " span " << i;
      previous_pts = pic.pts;
      if (i > 0) {
        EXPECT_LT(backward[i].position, backward[i - 1].position);
      }
      EXPECT_FALSE(has_packet(backward[i].bytes, kAudioCode));
    }
  }
}

}  // namespace
}  // namespace zelfread::test
