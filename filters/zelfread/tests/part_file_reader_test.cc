// Opening split recordings, their index, kinds and rates, and reading them through.
#include <gtest/gtest.h>

#include <filesystem>

#include "filters/zelfread/part_file_reader.h"
#include "filters/zelfread/reader_settings.h"
#include "filters/zelfread/recording_files.h"
#include "platform/sys/registry.h"
#include "filters/zelfread/tests/reader_test_support.h"
#include "testkit/command.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"

namespace zelfread::test {
namespace {

namespace fs = std::filesystem;
using qbx::testkit::TempDir;

// Each test needs the prepared recordings; make builds a reader with the default name that shares
// the fixture's clock and event log.
class RecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(recordings().error.empty()) << recordings().error;
  }
  PartFileReader make(std::uint32_t use_index = 1) { return PartFileReader("C:\\zelQuib.mpg", &events, use_index, clock); }
  EventLog events;
  FakeClock clock;
  TempDir dir;
};

TEST(RecordingNames, ComeFromTheFileNamePart) {
  // The base is the file part up to its first dot, and is empty when it has none. The index name
  // replaces a lowercase .mpg and what follows with .img, and is empty without one. Dots in
  // folders do not count.
  const struct {
    const char* recording;
    const char* base;
    const char* index;
  } cases[] = {
      {"/rec/show.mpg", "/rec/show", "/rec/show.img"},
      {"/rec.old/show.mpg", "/rec.old/show", "/rec.old/show.img"},
      {"/rec/show.part.mpg", "/rec/show", "/rec/show.part.img"},
      {"/rec/show.mpg.bak", "/rec/show", "/rec/show.img"},
      {"/rec.mpg/show", "", ""},
      {"show.MPG", "show", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(continuation_base(c.recording), c.base) << c.recording;
    EXPECT_EQ(index_name(c.recording), c.index) << c.recording;
  }
  EXPECT_EQ(part_name("/rec/show", 7), "/rec/show#7.mpg");
  // A 253-character base plus #99.mpg reaches 260 characters, and part_name gives an empty name.
  EXPECT_EQ(part_name(std::string(253, 'a'), 99), "");
}

TEST(ReaderSettings, UseIndexFileComesFromTheRegistry) {
  TempDir dir;
  // Points the registry at a fresh folder, so the first read finds no key.
  qbx::testkit::ScopedEnv registry("QBX_REGISTRY", (dir.path() / "registry").string());
  EXPECT_EQ(read_use_index_file(), 1u);  // no key
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "Software\\Tarnwick\\zelSlipWriter", &key), ERROR_SUCCESS);
  const DWORD zero = 0;
  const char text[] = "0";
  // Only a REG_DWORD value is used; a string or a 2-byte binary value leaves the setting at 1.
  const struct {
    DWORD type;
    const void* data;
    DWORD size;
    std::uint32_t setting;
  } cases[] = {
      {REG_DWORD, &zero, 4, 0},
      {REG_SZ, text, 2, 1},
      {REG_BINARY, &zero, 2, 1},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(RegSetValueEx(key, "Use_IndexFile", 0, c.type, static_cast<const BYTE*>(c.data), c.size), ERROR_SUCCESS);
    EXPECT_EQ(read_use_index_file(), c.setting) << c.type;
  }
  RegCloseKey(key);
}

TEST_F(RecordingTest, OpenRefusesWhatIsNotAReadableRegularFile) {
  PartFileReader reader = make();
  fs::create_directory(dir.path() / "folder.mpg");
  const struct {
    std::string name;
    std::uint32_t error;
  } cases[] = {
      {(dir.path() / "missing.mpg").string(), kErrorFileNotFound},
      {(dir.path() / "folder.mpg").string(), kErrorAccessDenied},
      {"/" + std::string(259, 'n'), kErrorFilenameTooLong},
  };
  // On each failure Open opens no part but still keeps the name it was given.
  for (const auto& c : cases) {
    EXPECT_EQ(reader.Open(c.name), c.error) << c.name;
    EXPECT_FALSE(reader.any_part_open());
    EXPECT_EQ(reader.current_recording(), c.name);
  }
}

TEST_F(RecordingTest, PartsReadAsOneStream) {
  const Bytes whole = read_bytes(recordings().normal());
  const struct {
    const char* folder;
    std::vector<std::int64_t> cuts;  // mid-pack
    bool drop_second;                // show#2.mpg missing, show#3.mpg there
  } cases[] = {
      {"rec", {1000001, 2000003}, false},
      {"rec.old", {1000001, 2000003}, false},
      {"rec", {1000001, 2000003, 2200007}, true},
      {"rec", {100003, 200009}, false},  // parts smaller than a read
  };
  for (const auto& c : cases) {
    TempDir d;
    fs::create_directory(d.path() / c.folder);
    const fs::path main = d.path() / c.folder / "show.mpg";
    split_recording(recordings().normal(), main, c.cuts);
    Bytes expected = whole;
    // Without show#2.mpg the parts stop at the gap: there are two parts, the stream ends at
    // cuts[1] where show#1.mpg ends, and show#3.mpg is never reached.
    if (c.drop_second) {
      fs::remove(d.path() / c.folder / "show#2.mpg");
      expected.resize(static_cast<std::size_t>(c.cuts[1]));
    }
    EventLog log;
    PartFileReader reader("C:\\zelQuib.mpg", &log, 1, clock);
    ASSERT_EQ(reader.Open(main.string()), 0u);
    EXPECT_EQ(reader.part_count(), c.drop_second ? 2 : static_cast<int>(c.cuts.size()) + 1);
    EXPECT_EQ(reader.TotalSize(), static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(reader.DetectKind(), kKindMpeg2Program);
    EXPECT_EQ(reader.DetectPal(), 1);
    reader.EnableReading();
    int last = -1;
    const Bytes got = read_all(reader, &last);
    EXPECT_EQ(last, 0);
    EXPECT_TRUE(got == expected) << c.folder << " " << c.cuts.size() << ": " << got.size() << " of " << expected.size();
    const auto codes = log.codes();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.front(), kEvStreamStart);
    EXPECT_EQ(codes.back(), kEvStreamEnd);
    // The stream-end event comes once, even though reading goes past several part ends.
    EXPECT_EQ(log.count(kEvStreamEnd), 1);
    EXPECT_EQ(reader.read_end(), static_cast<std::int64_t>(expected.size()));

    // Pull reads across the parts.
    Bytes pulled(200000);
    // A pull read from 100000 bytes before the first cut crosses into the second part.
    ASSERT_TRUE(reader.ReadAt(c.cuts[0] - 100000, pulled.data(), 200000));
    EXPECT_TRUE(std::equal(pulled.begin(), pulled.end(), expected.begin() + c.cuts[0] - 100000));
    // A read that would run one byte past the end fails instead of returning less.
    EXPECT_FALSE(reader.ReadAt(static_cast<std::int64_t>(expected.size()) - 10, pulled.data(), 11));
  }
}

TEST_F(RecordingTest, ByteRateFromTheClockReferences) {
  for (const fs::path& file : {recordings().normal(), recordings().mpeg1()}) {
    PartFileReader reader = make();
    ASSERT_EQ(reader.Open(file.string()), 0u);
    reader.DetectKind();
    // ffprobe gives the duration in seconds; the reader's rate must be within 10% of size over
    // duration.
    const double duration =
        std::stod(qbx::testkit::run_shell("ffprobe -v error -show_entries format=duration -of csv=p=0 " + file.string()).out);
    const double expected = static_cast<double>(fs::file_size(file)) / duration;
    EXPECT_NEAR(reader.ByteRate(), expected, expected * 0.1) << file;
  }
  // A clock that went back tells no rate.
  Bytes bytes;
  // The first pack carries 900000 and the one at 180000 carries 90000, so the clock runs backward
  // and the rate is 0.
  const Bytes first = pack_header(900000);
  bytes.insert(bytes.end(), first.begin(), first.end());
  bytes.resize(200000, 0x55);
  const Bytes last = pack_header(90000);
  std::copy(last.begin(), last.end(), bytes.begin() + 180000);
  write_bytes(dir.path() / "reset.mpg", bytes);
  PartFileReader reader = make();
  ASSERT_EQ(reader.Open((dir.path() / "reset.mpg").string()), 0u);
  EXPECT_EQ(reader.DetectKind(), kKindMpeg2Program);
  EXPECT_EQ(reader.ByteRate(), 0.0);
}

Bytes with_head(const std::string& head, const Bytes& tail, std::size_t size = 40000) {
  Bytes b(head.begin(), head.end());
  b.insert(b.end(), tail.begin(), tail.end());
  // Pads with 0x55 up to size but never cuts a longer head and tail.
  b.resize(std::max(size, b.size()), 0x55);
  return b;
}

TEST_F(RecordingTest, KindsAndRadioRates) {
  const Bytes layer2_idx12 = {0xFF, 0xFD, 0xC4, 0x00};  // MPEG-1 Layer II, 256 kbit/s
  const Bytes layer3 = {0xFF, 0xFB, 0x90, 0x00};
  Bytes odd_pack = pack_header();
  // A good pack header changed only in byte 4 is seen as a pack of unknown kind.
  odd_pack[4] = 0x00;
  // 9000 bytes of filler come before the pack header, which the indexed case expects to be found.
  Bytes late_pack(9000, 0x55);
  const Bytes ph = pack_header();
  late_pack.insert(late_pack.end(), ph.begin(), ph.end());
  const struct {
    const char* name;
    Bytes content;
    bool with_index;
    int kind;
    double rate;  // -1: not checked
    int pal;
  } cases[] = {
      {"riff", with_head("RIFF", {}), false, kKindRiff, -1, 0},
      {"ts", with_head("\x47", {}), false, kKindTransport, -1, 0},
      {"ts_indexed", with_head("\x47", {}), true, kKindTransport, -1, 0},
      {"dvb", with_head("ZELRadioDVBT", layer2_idx12), false, kKindDvbRadio, 32000, 0},
      {"analog", with_head("ZELRadioAnalog", layer2_idx12), false, kKindAnalogRadio, 32000, 0},
      {"analog_indexed", with_head("ZELRadioAnalog", layer2_idx12), true, kKindAnalogRadio, -1, 0},
      {"analog_layer3", with_head("ZELRadioAnalog", layer3), false, kKindAnalogRadio, 0, 0},
      {"odd_pack", with_head("", odd_pack), false, kKindPackUnknown, -1, 0},
      {"pack_in_second_block", with_head("", late_pack), true, kKindMpeg2Program, -1, 0},
      {"nothing", with_head("", {}), false, kKindNone, -1, 0},
      {"empty", {}, false, kKindNone, -1, 0},
  };
  for (const auto& c : cases) {
    const fs::path file = dir.path() / (std::string(c.name) + ".mpg");
    write_bytes(file, c.content);
    // An .img beside the file is written only for indexed cases, so index_in_use must follow
    // with_index.
    if (c.with_index) {
      index_format::Header h;
      h.bytes_written = static_cast<std::int64_t>(c.content.size());
      h.write_counter = 1;
      write_index(dir.path() / (std::string(c.name) + ".img"), h);
    }
    PartFileReader reader = make();
    ASSERT_EQ(reader.Open(file.string()), 0u) << c.name;
    EXPECT_EQ(reader.index_in_use(), c.with_index) << c.name;
    EXPECT_EQ(reader.DetectKind(), c.kind) << c.name;
    // Every kind from kKindMpeg1System up counts as recognised, so the kind constants are ordered.
    EXPECT_EQ(reader.recognised(), c.kind >= kKindMpeg1System) << c.name;
    // Unindexed radio rates come from the frame after the head: 256 kbit/s / 8 = 32000 bytes a
    // second for the Layer II frame, and 0 for the Layer III one.
    if (c.rate >= 0) {
      EXPECT_EQ(reader.ByteRate(), c.rate) << c.name;
    }
    EXPECT_EQ(reader.DetectPal(), c.pal) << c.name;
  }
  PartFileReader reader = make();
  ASSERT_EQ(reader.Open(recordings().mpeg1().string()), 0u);
  EXPECT_EQ(reader.DetectKind(), kKindMpeg1System);
  EXPECT_EQ(reader.DetectPal(), 0);  // 240 lines
}

TEST_F(RecordingTest, IndexHeaderAtOpen) {
  const fs::path main = dir.path() / "show.mpg";
  write_bytes(main, with_head("", pack_header(), 300000));
  // A 1 MiB circular file with 5000000 written starts 4096 bytes into its last MiB: 5000000 -
  // 1048576 + 4096 = 3955520. With 8 MiB of room, 5000000 bytes fit and reading starts at 0.
  const struct {
    std::uint32_t flags;
    std::int64_t written;
    std::int64_t circular_mb;
    bool in_use;
    std::int64_t start;
    std::int64_t available;
  } cases[] = {
      {0, 200000, 0, true, 0, 200000},
      {0x1000, 200000, 0, false, 0, 300000},  // finished: the files alone
      {0x1011, 5000000, 1, true, 3955520, 5000000},
      {0x11, 5000000, 8, true, 0, 5000000},
  };
  for (const auto& c : cases) {
    index_format::Header h;
    h.flags = c.flags;
    h.bytes_written = c.written;
    h.circular_mb = c.circular_mb;
    h.byte_rate = 750000.7;
    h.write_counter = 5;
    write_index(dir.path() / "show.img", h);
    PartFileReader reader = make();
    ASSERT_EQ(reader.Open(main.string()), 0u);
    EXPECT_EQ(reader.index_in_use(), c.in_use) << c.flags;
    EXPECT_EQ(reader.position(), c.start) << c.flags;
    EXPECT_EQ(reader.read_end(), c.start) << c.flags;
    EXPECT_EQ(reader.AvailableSize(), c.available) << c.flags;
    if (c.in_use) {
      // The header's 750000.7 comes back as whole bytes, 750000.0.
      EXPECT_EQ(reader.ByteRate(), 750000.0);
      EXPECT_EQ(reader.IsCircular(), (c.flags & 0xFF) == 17);
      // With no circular size given, the size falls back to written >> 20: 200000 >> 20 is 0.
      EXPECT_EQ(reader.CircularSizeMB(), c.circular_mb ? c.circular_mb : c.written >> 20);
    }
  }
  // With the setting off the index is not looked at.
  PartFileReader reader = make(0);
  ASSERT_EQ(reader.Open(main.string()), 0u);
  EXPECT_FALSE(reader.index_in_use());
  EXPECT_EQ(reader.AvailableSize(), 300000);
}

TEST_F(RecordingTest, AStuckWriteCounterMeansAStoppedWriter) {
  const fs::path main = dir.path() / "show.mpg";
  write_bytes(main, with_head("", pack_header(), 300000));
  index_format::Header h;
  h.bytes_written = 200000;
  h.write_counter = 7;
  write_index(dir.path() / "show.img", h);
  PartFileReader reader = make();
  ASSERT_EQ(reader.Open(main.string()), 0u);
  // The counter stays at 7 from here on.
  clock.now += 10000;
  EXPECT_EQ(reader.TotalSize(), 200000);  // refreshes: 10 s is not yet stopped
  // A reopen within 10 s keeps using the index.
  ASSERT_EQ(reader.ReopenParts(), 1);
  EXPECT_TRUE(reader.index_in_use());
  clock.now += 11000;
  // A reopen now finds the writer stopped and reads the files alone.
  ASSERT_EQ(reader.ReopenParts(), 1);
  EXPECT_FALSE(reader.index_in_use());
  // Without the index the size is the file's own 300000, not the header's 200000.
  EXPECT_EQ(reader.AvailableSize(), 300000);
}

TEST_F(RecordingTest, AnEmptyMainFileIsMeasuredFiveTimes) {
  const fs::path main = dir.path() / "empty.mpg";
  write_bytes(main, {});
  PartFileReader reader = make();
  const std::uint64_t before = clock.now;
  ASSERT_EQ(reader.Open(main.string()), 0u);
  // Open spends 5000 ms of clock time on its five measurements of the empty file.
  EXPECT_EQ(clock.now - before, 5000u);
  EXPECT_EQ(reader.TotalSize(), 0);
  reader.EnableReading();
  Bytes buffer(1000);
  std::uint32_t length = 1000;
  EXPECT_EQ(reader.DetectKind(), kKindNone);
  reader.DisableReading();
  // Once reading is disabled, ReadNext on the empty file returns 0.
  EXPECT_EQ(reader.ReadNext(buffer.data(), length), 0);
}

TEST_F(RecordingTest, SeekPositions) {
  EXPECT_EQ(seek_byte_offset(750000, 100000000), 7499999);
  EXPECT_EQ(seek_byte_offset(750000.9, 0), 0);
  // A zero rate gives 0 at any time.
  EXPECT_EQ(seek_byte_offset(0, 100000000), 0);

  // Seeks up to the size land exactly. One byte beyond lands 16384 before the end, so 300001 gives
  // 283616. A file smaller than 16384 lands at 0, as does a negative seek.
  const struct {
    std::size_t size;
    std::int64_t seek;
    std::int64_t lands;
  } cases[] = {
      {300000, 1000, 1000},
      {300000, 300000, 300000},
      {300000, 300001, 300000 - 16384},
      {10000, 20000, 0},
      {300000, -5, 0},
  };
  for (const auto& c : cases) {
    const fs::path main = dir.path() / "seek.mpg";
    write_bytes(main, with_head("", pack_header(), c.size));
    PartFileReader reader = make();
    ASSERT_EQ(reader.Open(main.string()), 0u);
    reader.SeekTo(c.seek);
    EXPECT_EQ(reader.position(), c.lands) << c.seek;
  }
}

TEST_F(RecordingTest, ANonLiveReadEndingInsideThePartTakesTheNextPartsStart) {
  const fs::path main = dir.path() / "show.mpg";
  // Cuts at exact offsets, so the read below straddles the end of show.mpg.
  split_recording(recordings().normal(), main, {1000000, 2000000});
  const Bytes whole = read_bytes(recordings().normal());
  PartFileReader reader = make();
  ASSERT_EQ(reader.Open(main.string()), 0u);
  reader.DetectKind();
  reader.EnableReading();
  reader.SeekTo(1000000 - 100);
  Bytes buffer(5000);
  std::uint32_t length = 5000;
  ASSERT_EQ(reader.ReadNext(buffer.data(), length), 1);
  EXPECT_EQ(length, 5000u);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), whole.begin() + 1000000 - 100));
  // The full 5000 bytes come back across the boundary, and the position moves on by all of them.
  EXPECT_EQ(reader.position(), 1000000 - 100 + 5000);
}

}  // namespace
}  // namespace zelfread::test
