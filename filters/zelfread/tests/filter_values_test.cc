// The filter's saved record and its property values.
#include <gtest/gtest.h>

#include <filesystem>

#include "filters/zelfread/reader_properties.h"
#include "filters/zelfread/reader_record.h"
#include "filters/zelfread/tests/reader_test_support.h"
#include "testkit/temp_dir.h"

namespace zelfread::test {
namespace {

namespace rf = record_format;

TEST(ReaderRecord, RoundTripAndTheNameTerminator) {
  const struct {
    std::u16string name;
    bool loads;
  } cases[] = {
      {u"/rec/show.mpg", true},
      {u"", true},
      {std::u16string(259, u'x'), true},
  };
  for (const auto& c : cases) {
    Bytes raw(rf::kRecordSize, 0xEE);
    rf::encode({c.name, 1, 100}, raw.data());
    // raw starts as 0xEE everywhere, so this shows that encode zeroes all 520 bytes from
    // kOffUnused up to kOffReading, not only the name.
    EXPECT_EQ(Bytes(raw.begin() + rf::kOffUnused, raw.begin() + rf::kOffReading), Bytes(520, 0));
    const auto back = rf::decode(raw.data());
    ASSERT_EQ(back.has_value(), c.loads);
    EXPECT_EQ(back->name, c.name);
    EXPECT_EQ(back->reading, 1u);
    EXPECT_EQ(back->kept, 100u);
  }
  Bytes unterminated(rf::kRecordSize, 0);
  // Each UTF-16 unit of the name slot gets 'a' in its low byte, so no zero unit ends the name and
  // decode must refuse the record.
  for (std::size_t i = 0; i < rf::kNameChars; ++i) unterminated[2 * i] = 'a';
  EXPECT_FALSE(rf::decode(unterminated.data()).has_value());
}

TEST(ReaderProperties, ValuesGoWhereTheyFit) {
  ASSERT_TRUE(recordings().error.empty()) << recordings().error;
  qbx::testkit::TempDir dir;
  const auto main = dir.path() / "show.mpg";
  // Three parts cut at 1000001 and 2000003; TotalSize must still equal the unsplit file's size.
  split_recording(recordings().normal(), main, {1000001, 2000003});
  EventLog events;
  FakeClock clock;
  PartFileReader reader("C:\\zelQuib.mpg", &events, 1, clock);
  ASSERT_EQ(reader.Open(main.string()), 0u);
  reader.DetectKind();
  const auto total = static_cast<std::int64_t>(std::filesystem::file_size(recordings().normal()));

  std::int64_t instance = -1, data = -1;
  DWORD returned = 99;
  // The total goes to the instance buffer when it holds 8 bytes, otherwise to an 8-byte data
  // buffer; with neither big enough the call fails with E_INVALIDARG and reports 0 bytes.
  const struct {
    DWORD instance_size, data_size;
    HRESULT result;
    std::int64_t in_instance, in_data;
    DWORD returned;
  } cases[] = {
      {8, 8, S_OK, total, -1, 8},
      {4, 8, S_OK, -1, total, 8},
      {4, 4, E_INVALIDARG, -1, -1, 0},
  };
  for (const auto& c : cases) {
    // Both outputs reset to -1 so an untouched buffer shows as -1.
    instance = data = -1;
    EXPECT_EQ(get_reader_property(reader, kPropTotalSize, &instance, c.instance_size, &data, c.data_size, &returned),
              c.result);
    EXPECT_EQ(instance, c.in_instance);
    EXPECT_EQ(data, c.in_data);
    EXPECT_EQ(returned, c.returned);
  }
  std::int32_t pal = -1;
  EXPECT_EQ(get_reader_property(reader, kPropPal, &pal, 4, nullptr, 0, &returned), S_OK);
  EXPECT_EQ(pal, 1);
  double value = 0;
  EXPECT_EQ(get_reader_property(reader, kPropByteRate, &value, 8, nullptr, 0, nullptr), S_OK);
  EXPECT_EQ(value, reader.ByteRate());
  EXPECT_EQ(get_reader_property(reader, kPropPlayRate, &value, 8, nullptr, 0, nullptr), S_OK);
  // With no writer set here the play rate is 1.0.
  EXPECT_EQ(value, 1.0);
  instance = -1;
  // An id the reader does not serve succeeds without touching the buffer and reports 0 bytes.
  EXPECT_EQ(get_reader_property(reader, 9, &instance, 8, nullptr, 0, &returned), S_OK);
  EXPECT_EQ(instance, -1);
  EXPECT_EQ(returned, 0u);
}

}  // namespace
}  // namespace zelfread::test
