// The control calls of the reader filter over real files: loading and its results,
// names, sizes, positions, the writer link and the saved record.
#include <gtest/gtest.h>

#include <filesystem>

#include "filters/zelfread/reader_core.h"
#include "filters/zelfread/tests/reader_test_support.h"
#include "platform/base/text.h"
#include "testkit/temp_dir.h"

namespace zelfread::test {
namespace {

namespace fs = std::filesystem;
using qbx::base::utf8_to_utf16;
using qbx::testkit::TempDir;

// Resizes to exactly size, padding with 0x55.
Bytes with_head(const std::string& head, std::size_t size = 40000) {
  Bytes b(head.begin(), head.end());
  b.resize(size, 0x55);
  return b;
}

TEST(ReaderCore, LoadFileResultsAndTypes) {
  TempDir dir;
  Bytes mpeg2 = pack_header();
  mpeg2.resize(40000, 0x55);
  Bytes odd = mpeg2;
  odd[4] = 0;
  Bytes analog = with_head("ZELRadioAnalog");
  const Bytes frame = {0xFF, 0xFD, 0xC4, 0x00};
  // The Layer II frame goes right after the 14-character head.
  std::copy(frame.begin(), frame.end(), analog.begin() + 14);
  // Program and transport streams use 131072-byte samples and the other kinds use 1. A failed load
  // sets stream_kind to 1 but keeps the subtype and sample size of the analog load before it.
  const struct {
    const char* name;
    Bytes content;
    HRESULT result;
    int kind;
    LONG stream_kind;
    std::optional<GUID> subtype;
    ULONG sample_size;
  } cases[] = {
      {"ps.mpg", mpeg2, S_OK, kKindMpeg2Program, 2, kSubtypeMpeg2Program, 131072},
      {"ts.mpg", with_head("\x47"), S_OK, kKindTransport, 2, kSubtypeMpeg2Program, 131072},
      {"avi.mpg", with_head("RIFF"), S_OK, kKindRiff, 3, kSubtypeAvi, 1},
      {"dvb.mpg", with_head("ZELRadioDVBT"), S_OK, kKindDvbRadio, 4, kSubtypeMpeg2Audio, 1},
      {"analog.mpg", analog, S_OK, kKindAnalogRadio, 5, kSubtypeMpeg1System, 1},
      // Failures leave the type of the last good load.
      {"odd.mpg", odd, kLoadBadPackHeader, kKindPackUnknown, 1, kSubtypeMpeg1System, 1},
      {"none.mpg", with_head(""), kLoadUnrecognised, kKindNone, 1, kSubtypeMpeg1System, 1},
  };
  EventLog events;
  ReaderCore core(&events, 1);
  // A new core has no stream type until a load succeeds.
  EXPECT_FALSE(core.stream_type().has_value());
  for (const auto& c : cases) {
    write_bytes(dir.path() / c.name, c.content);
    const std::u16string name = utf8_to_utf16((dir.path() / c.name).string());
    EXPECT_EQ(core.load_file(name.c_str()), c.result) << c.name;
    EXPECT_EQ(core.kind(), c.kind) << c.name;
    EXPECT_EQ(core.stream_kind(), c.stream_kind) << c.name;
    ASSERT_TRUE(core.stream_type().has_value());
    EXPECT_TRUE(core.stream_type()->subtype == *c.subtype) << c.name;
    EXPECT_EQ(core.stream_type()->sample_size, c.sample_size) << c.name;
  }
  EXPECT_EQ(core.engine().ByteRate(), 32000.0);  // the analog radio's, kept by the engine

  fs::create_directory(dir.path() / "folder.mpg");
  // Open's three refusals come back as Win32 errors in HRESULT form.
  const struct {
    std::string name;
    HRESULT result;
  } errors[] = {
      {(dir.path() / "missing.mpg").string(), static_cast<HRESULT>(0x80070002)},
      {(dir.path() / "folder.mpg").string(), static_cast<HRESULT>(0x80070005)},
      {"/" + std::string(259, 'x'), static_cast<HRESULT>(0x800700CE)},
  };
  for (const auto& e : errors) {
    EXPECT_EQ(core.load_file(utf8_to_utf16(e.name).c_str()), e.result) << e.name;
  }
  EXPECT_EQ(core.load_file(nullptr), E_POINTER);
}

TEST(ReaderCore, NameSizePositionAndTheWriterLink) {
  ASSERT_TRUE(recordings().error.empty()) << recordings().error;
  TempDir dir;
  // A non-ASCII UTF-8 name checks that get_file_name returns the path converted to UTF-16.
  const fs::path main = dir.path() / "sh\xC3\xB6w.mpg";
  split_recording(recordings().normal(), main, {1000001});
  EventLog events;
  ReaderCore core(&events, 1);
  char16_t buffer[kFileNameChars];
  // Before any load the core reports its default name.
  ASSERT_EQ(core.get_file_name(buffer), S_OK);
  EXPECT_EQ(std::u16string(buffer), u"C:\\zelQuib.mpg");
  ASSERT_EQ(core.load_file(utf8_to_utf16(main.string()).c_str()), S_OK);
  ASSERT_EQ(core.get_file_name(buffer), S_OK);
  EXPECT_EQ(std::u16string(buffer), utf8_to_utf16(main.string()));
  // Whole MiB of the total across both parts, rounded down by integer division.
  EXPECT_EQ(core.size_mb(), fs::file_size(recordings().normal()) / kMiB);
  // A successful load leaves the core reading.
  EXPECT_EQ(core.is_reading(), 1);

  EXPECT_EQ(core.position_ms(), 0);
  core.engine().EnableReading();
  Bytes data(393216);
  std::uint32_t length = 393216;
  ASSERT_EQ(core.engine().ReadNext(data.data(), length), 1);
  const double rate = core.engine().ByteRate();
  // The position is the bytes read divided by the byte rate, in ms, cut to a whole number.
  EXPECT_EQ(core.position_ms(), static_cast<LONG>(393216 / rate * 1000));

  core.seek_kb(100);
  // 100 KB is 100 * 1024 = 102400 bytes.
  EXPECT_EQ(core.engine().position(), 102400);

  {
    FakeWriter writer;
    // The writer's address is passed as an integer; holding it adds one reference (1 to 2) and
    // sets the follow flag, and 0 drops both.
    ASSERT_EQ(core.set_follow_value(reinterpret_cast<ULONG_PTR>(&writer)), S_OK);
    EXPECT_EQ(writer.refs, 2u);
    EXPECT_EQ(core.follow_flag(), 1);
    ASSERT_EQ(core.set_follow_value(0), S_OK);
    EXPECT_EQ(writer.refs, 1u);
    EXPECT_EQ(core.follow_flag(), 0);
  }
}

TEST(ReaderCore, SavedRecordReopensTheFile) {
  TempDir dir;
  Bytes mpeg2 = pack_header();
  mpeg2.resize(40000, 0x55);
  write_bytes(dir.path() / "saved.mpg", mpeg2);
  EventLog events;
  ReaderCore saving(&events, 1);
  ASSERT_EQ(saving.load_file(utf8_to_utf16((dir.path() / "saved.mpg").string()).c_str()), S_OK);
  Bytes record(record_format::kRecordSize);
  saving.save_record(record.data());
  // A fresh load saves reading as 1 and kept as kKeptAtCreation; kept is changed to 7 to show that
  // load_record takes it from the record.
  EXPECT_EQ(record[record_format::kOffReading], 1);
  EXPECT_EQ(record[record_format::kOffKept], kKeptAtCreation);
  record[record_format::kOffKept] = 7;

  ReaderCore loading(&events, 1);
  ASSERT_TRUE(loading.load_record(record.data()));
  EXPECT_EQ(loading.kept(), 7u);
  EXPECT_EQ(loading.kind(), kKindMpeg2Program);
  // Loading the record also reopens the named file and detects its kind.
  EXPECT_TRUE(loading.engine().any_part_open());

  // A name without its terminator loads nothing.
  for (std::size_t i = 0; i < record_format::kNameChars; ++i) record[2 * i] = 'a', record[2 * i + 1] = 0;
  ReaderCore refusing(&events, 1);
  EXPECT_FALSE(refusing.load_record(record.data()));
  // A refused record leaves kept at its creation value and opens no file.
  EXPECT_EQ(refusing.kept(), kKeptAtCreation);
  EXPECT_FALSE(refusing.engine().any_part_open());
}

}  // namespace
}  // namespace zelfread::test
