// Start-code searches and packet stripping on small hand-made spans.
#include <gtest/gtest.h>

#include "filters/zelfread/span_search.h"
#include "filters/zelfread/tests/reader_test_support.h"

namespace zelfread::test {
namespace {

// Builds a start code 00 00 01 c, followed by payload copies of fill.
Bytes code(std::uint8_t c, std::size_t payload, std::uint8_t fill = 0x55) {
  Bytes b = {0, 0, 1, c};
  b.insert(b.end(), payload, fill);
  return b;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// b is 24 bytes: 10 filler bytes, a picture code at 10 with 6 bytes after it, and a pack code at
// 20..23.
TEST(SpanSearch, ForwardStopsFourBytesBeforeTheEnd) {
  const Bytes b = join({Bytes(10, 0x55), code(0x00, 6), code(0xBA, 0)});
  EXPECT_EQ(find_code(b.data(), static_cast<std::uint32_t>(b.size()), 0x00), 10u);
  // Starting at 11 skips the only picture code.
  EXPECT_EQ(find_code(b.data(), static_cast<std::uint32_t>(b.size()), 0x00, 11), kNotFound);
  // The pack code fills the last four bytes: not examined.
  EXPECT_EQ(find_code(b.data(), static_cast<std::uint32_t>(b.size()), 0xBA), kNotFound);
  // A 3-byte span is shorter than a start code.
  EXPECT_EQ(find_code(b.data(), 3, 0x00), kNotFound);
}

TEST(SpanSearch, BackwardGivesTheDistanceWithinTheCount) {
  const Bytes b = join({code(0xBA, 10), code(0x00, 2, 0x08), code(0x00, 10, 0x18)});
  const auto n = static_cast<std::uint32_t>(b.size());  // pack at 0, I picture at 14, B picture at 20
  // Each row gives the span end, how far back the search may reach, the code, and the distance
  // from the end back to the code's first byte; n is 34. In {20,20,0xBA,20} the pack at 0 is 20
  // back, so a count of 19 leaves it out of reach.
  const struct {
    std::uint32_t end, count;
    std::uint8_t code;
    std::uint32_t distance;
  } cases[] = {
      {n, n, 0x00, n - 20}, {20, 20, 0x00, 6}, {20, 20, 0xBA, 20}, {20, 19, 0xBA, kNotFound},
      {4, 4, 0xBA, 4},      {3, 3, 0xBA, kNotFound},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_code_back(b.data(), c.end, c.count, c.code), c.distance) << c.end << " " << c.count;
  }
  // The last picture is a B picture; the I picture before it counts only with its type byte inside.
  EXPECT_EQ(find_i_picture_back(b.data(), n, n, n), n - 14);
  EXPECT_EQ(find_i_picture_back(b.data(), 20, 20, 20), 6u);
  // The type byte of the picture at 14 is byte 19. An end of 20 includes it; an end of 19 does
  // not.
  EXPECT_EQ(find_i_picture_back(b.data(), 19, 19, 19), kNotFound);
  // The sixth byte after a picture code holds the type in bits 5..3: 0x08 gives 1 (I), 0x18 gives
  // 3.
  EXPECT_EQ(picture_type(b.data(), n, 14), kIPicture);
  EXPECT_EQ(picture_type(b.data(), n, 20), 3);
  // An end of 19 excludes byte 19, so no type can be read and 0 comes back.
  EXPECT_EQ(picture_type(b.data(), 19, 14), 0);
}

// An 0xC0 packet is cut along with everything after it, up to the next pack or the buffer's end,
// while 0xC1 stays. Padding (0xBE) is cut the same way. Both calls return 1 and shrink length in
// place.
TEST(SpanSearch, StripsAudioAndPaddingUpToTheNextPack) {
  const Bytes pack = code(0xBA, 10, 0x11);
  const Bytes video = code(0xE0, 20, 0x22);
  const Bytes audio = code(0xC0, 30, 0x33);
  const Bytes other_audio = code(0xC1, 30, 0x44);
  const Bytes padding = code(0xBE, 40, 0xFF);
  const struct {
    Bytes in;
    Bytes audio_out;
    Bytes both_out;
  } cases[] = {
      {join({pack, video, audio, pack, video}), join({pack, video, pack, video}), join({pack, video, pack, video})},
      {join({pack, other_audio, pack, video}), join({pack, other_audio, pack, video}),
       join({pack, other_audio, pack, video})},
      {join({pack, video, padding, pack, audio}), join({pack, video, padding, pack}), join({pack, video, pack})},
      {join({pack, audio, video, pack, video}), join({pack, pack, video}), join({pack, pack, video})},
      {join({audio}), {}, {}},
      {Bytes{0, 0, 1, 0xC0}, {}, {}},
      {{}, {}, {}},
  };
  // Padding stripping runs on the already audio-stripped buffer, so both_out is the result of both
  // passes. A lone audio packet, a bare audio code and an empty buffer all end empty.
  for (const auto& c : cases) {
    Bytes buf = c.in;
    auto length = static_cast<std::uint32_t>(buf.size());
    EXPECT_EQ(StripAudioPackets(buf.data(), length), 1);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + length), c.audio_out);
    EXPECT_EQ(StripPaddingPackets(buf.data(), length), 1);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + length), c.both_out);
  }
}

}  // namespace
}  // namespace zelfread::test
