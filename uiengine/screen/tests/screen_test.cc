// Screen updates from the capture buffer: colour planes, positions, the buffer's rules.
#include <zlib.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include <vector>

#include "common/yuv/yuv.h"
#include "platform/base/byte_order.h"
#include "testkit/command.h"
#include "uiengine/screen/bitmap_image.h"
#include "uiengine/screen/capture_buffer.h"
#include "uiengine/osd/osd_data.h"
#include "uiengine/screen/screen_encoder.h"
#include "uiengine/screen/screen_update_wire.h"

namespace qbx::uiengine {
namespace {

namespace su = screen_update;

// One message split apart: the rectangle's header fields and the two planes after inflating.
struct Decoded {
  int x, y, width, height, encoding;
  std::vector<std::uint8_t> first, second;
};

// Reads a message as the box does; fails the test on any inconsistency.
Decoded Decode(std::span<const std::uint8_t> m, std::size_t first_size, std::size_t second_size) {
  Decoded d{};
  EXPECT_GE(m.size(), su::kPlanesOverhead);
  d.x = base::get_be16(&m[su::kX]);
  d.y = base::get_be16(&m[su::kY]);
  d.width = base::get_be16(&m[su::kWidth]);
  d.height = base::get_be16(&m[su::kHeight]);
  d.encoding = static_cast<int>(base::get_be32(&m[su::kEncoding]));
  // Each block is its big-endian compressed length n, the mark 2, then n zlib bytes; the loop
  // steps over 8 + n per block.
  std::size_t at = su::kHeaderSize;
  for (auto* out : {&d.first, &d.second}) {
    std::uint32_t n = base::get_be32(&m[at]);
    EXPECT_EQ(base::get_be32(&m[at + 4]), 2u);
    // The plane size is given by the caller, so an inflate that yields fewer bytes fails the
    // EXPECT_EQ below.
    out->resize(out == &d.first ? first_size : second_size);
    uLongf got = out->size();
    EXPECT_EQ(uncompress(out->data(), &got, &m[at + 8], n), Z_OK);
    EXPECT_EQ(got, out->size());
    at += 8 + n;
  }
  // Ending exactly at the message size proves there are no bytes after the second block.
  EXPECT_EQ(at, m.size());
  return d;
}

// colour returns R, G, B per pixel; rows are packed three bytes per pixel in B, G, R order, top
// row first, and bitmap::Build makes the stored image from them.
std::vector<std::uint8_t> Page(int w, int h, auto colour) {
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(w) * 3 * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto [r, g, b] = colour(x, y);
      std::uint8_t* p = &rows[(static_cast<std::size_t>(y) * w + x) * 3];
      p[0] = b;
      p[1] = g;
      p[2] = r;
    }
  return bitmap::Build(rows.data(), static_cast<std::size_t>(w) * 3, w, h);
}

TEST(ScreenEncoder, PagePositions) {
  struct Case {
    int w, h, x, y;
  };
  // 640 x 480 is centred on 720 x 576 (x 40, y 48); 640 x 400 is centred in 480 rows (y 40) and
  // moved 10 left (x 30); 719 x 575 gives 0 after halving 1; 100 x 100 gives 310 - 10 = 300 and
  // 190.
  const Case cases[] = {{720, 576, 0, 0}, {640, 480, 40, 48}, {640, 400, 30, 40}, {719, 575, 0, 0}, {100, 100, 300, 190}};
  for (const Case& c : cases) {
    auto at = ScreenEncoder::PagePosition(c.w, c.h);
    EXPECT_EQ(at.x, c.x) << c.w << "x" << c.h;
    EXPECT_EQ(at.y, c.y) << c.w << "x" << c.h;
  }
}

TEST(ScreenEncoder, FullFramePlanes) {
  // A noisy frame compresses badly: the message must still fit.
  std::vector<std::uint8_t> frame(720 * 576 * 4);
  std::uint32_t seed = 1;
  // Every byte comes from a running 32-bit recurrence, so the planes hardly compress and the
  // output room sized by compressBound is exercised.
  for (auto& b : frame) b = static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
  frame[0] = frame[1] = frame[2] = 0;  // black, then white
  frame[4] = frame[5] = frame[6] = 255;
  ScreenEncoder encoder;
  ASSERT_EQ(encoder.DrawRfbWin(frame, kKindOsdFrame), 0);
  Decoded d = Decode(encoder.Message(), 720 * 576 * 2, 720 * 576);
  EXPECT_EQ(d.encoding, 8);
  EXPECT_EQ(d.width, 720);
  EXPECT_EQ(d.height, 576);
  // Black gives Y 16 and neutral Cb, Cr of 128; white's luma is (28033 * 255 + 524288) >> 15 =
  // 234.
  EXPECT_EQ(d.first[0], 16);
  EXPECT_EQ(d.first[1], 128);
  EXPECT_EQ(d.first[2], 128);
  EXPECT_EQ(d.first[3], 234);
  // Only even pixels are walked: each pair yields Y Cb Cr Y in the first plane and two fourth
  // bytes in the second.
  for (int i = 0; i < 720 * 576; i += 2) {
    const std::uint8_t* s = &frame[i * 4];
    int r = s[2], g = s[1], b = s[0];
    ASSERT_EQ(d.first[i * 2], (8432 * r + 16425 * g + 3176 * b + 524288) >> 15);
    ASSERT_EQ(d.first[i * 2 + 1], (14345 * b - 4818 * r - 9527 * g + 4194304) >> 15);
    ASSERT_EQ(d.first[i * 2 + 2], (14345 * r - 12045 * g - 2300 * b + 4194304) >> 15);
    ASSERT_EQ(d.second[i], s[3]);
    ASSERT_EQ(d.second[i + 1], s[7]);
  }
  // The message byte for byte: the header, then each plane as compress() gives it.
  auto m = encoder.Message();
  std::vector<std::uint8_t> expect(m.begin(), m.begin() + su::kHeaderSize);
  for (const auto* plane : {&d.first, &d.second}) {
    std::vector<std::uint8_t> z(compressBound(plane->size()));
    uLongf n = z.size();
    // compress is deterministic for the same input, so recompressing the decoded planes must give
    // back the exact bytes that were sent.
    ASSERT_EQ(compress(z.data(), &n, plane->data(), plane->size()), Z_OK);
    std::uint8_t h[8];
    base::put_be32(h, static_cast<std::uint32_t>(n));
    base::put_be32(h + 4, 2);
    expect.insert(expect.end(), h, h + 8);
    expect.insert(expect.end(), z.begin(), z.begin() + static_cast<long>(n));
  }
  EXPECT_TRUE(std::equal(m.begin(), m.end(), expect.begin(), expect.end()));
  // Type 0, a pad byte, one rectangle, x 0, y 0, width 0x02D0 (720), height 0x0240 (576), encoding
  // 8, all big-endian.
  const std::uint8_t header[] = {0, 0, 0, 1, 0, 0, 0, 0, 0x02, 0xD0, 0x02, 0x40, 0, 0, 0, 8};
  EXPECT_TRUE(std::equal(header, header + sizeof header, m.begin()));
}

TEST(ScreenEncoder, HalfFrameKeepsTheLowerRowsOfTheLastFrame) {
  ScreenEncoder encoder;
  std::vector<std::uint8_t> full(720 * 576 * 4, 0);
  // The first full frame has alpha 0x80 everywhere; the half frame that follows has alpha 0xFF
  // over its 288 rows.
  for (std::size_t i = 3; i < full.size(); i += 4) full[i] = 0x80;
  ASSERT_EQ(encoder.DrawRfbWin(full, kKindOsdFrame), 0);
  std::vector<std::uint8_t> half(720 * 288 * 4, 0);
  for (std::size_t i = 3; i < half.size(); i += 4) half[i] = 0xFF;
  ASSERT_EQ(encoder.DrawRfbWin(half, kKindOsdFrame), 0);
  Decoded d = Decode(encoder.Message(), 720 * 576 * 2, 720 * 576);
  EXPECT_EQ(d.height, 576);
  // The test expects the upper 288 rows to come from the half frame and rows 288 onward to keep
  // the earlier frame's alpha.
  EXPECT_EQ(d.second[0], 0xFF);
  EXPECT_EQ(d.second[720 * 288 - 1], 0xFF);
  EXPECT_EQ(d.second[720 * 288], 0x80);
  EXPECT_EQ(d.second[720 * 576 - 1], 0x80);
  // Less than one row, or a cut row, is no frame.
  EXPECT_EQ(encoder.DrawRfbWin(std::span<const std::uint8_t>(half.data(), 720 * 4 - 1), kKindOsdFrame), -1);
  // One row and one pixel more is not a whole number of 720-pixel rows.
  EXPECT_EQ(encoder.DrawRfbWin(std::span<const std::uint8_t>(half.data(), 720 * 4 + 4), kKindOsdFrame), -1);
}

TEST(ScreenEncoder, PageRectOddWidthAndCut) {
  struct Case {
    int w, h, sent_w, sent_h;
  };
  // 5 x 3 checks an odd width, which needs a third chroma pair per row; 741 x 580 is cut to 720 x
  // 576.
  const Case cases[] = {{5, 3, 5, 3}, {720, 576, 720, 576}, {741, 580, 720, 576}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    auto colour = [](int x, int y) { return std::tuple<std::uint8_t, std::uint8_t, std::uint8_t>(x * 7, y * 3, 255); };
    auto page = Page(c.w, c.h, colour);
    ScreenEncoder encoder;
    ASSERT_EQ(encoder.DrawRfbWin(page, kKindPage), 0);
    // pairs rounds an odd width up, so 5 columns give 3 Cb Cr pairs, 6 chroma bytes a row.
    const int pairs = (c.sent_w + 1) / 2;
    Decoded d = Decode(encoder.Message(), static_cast<std::size_t>(c.sent_w) * c.sent_h,
                       static_cast<std::size_t>(pairs) * 2 * c.sent_h);
    EXPECT_EQ(d.encoding, 9);
    EXPECT_EQ(d.width, c.sent_w);
    EXPECT_EQ(d.height, c.sent_h);
    common::yuv::YuvTables t;
    common::yuv::BuildYuvTables(t);
    for (int y = 0; y < c.sent_h; ++y)
      for (int x = 0; x < c.sent_w; ++x) {
        auto [r, g, b] = colour(x, y);
        // Page luma goes through LumaTable after Luma, unlike the raw-frame planes.
        ASSERT_EQ(d.first[y * c.sent_w + x], common::yuv::LumaTable[common::yuv::Luma(t, r, g, b)]);
        if (x % 2 == 0) {
          ASSERT_EQ(d.second[(y * pairs + x / 2) * 2], common::yuv::Cb(t, r, g, b));
          ASSERT_EQ(d.second[(y * pairs + x / 2) * 2 + 1], common::yuv::Cr(t, r, g, b));
        }
      }
  }
}

TEST(ScreenEncoder, NothingBuiltFromBadFrames) {
  ScreenEncoder encoder;
  auto page = Page(4, 4, [](int, int) { return std::tuple<std::uint8_t, std::uint8_t, std::uint8_t>(1, 2, 3); });
  // Dropping the last byte makes the bitmap shorter than its header declares.
  std::vector<std::uint8_t> short_page(page.begin(), page.end() - 1);
  std::vector<std::uint8_t> empty;
  std::vector<std::uint8_t> short_frame(720 * 576 * 4 - 1);
  EXPECT_EQ(encoder.DrawRfbWin(short_page, kKindPage), -1);
  EXPECT_EQ(encoder.DrawRfbWin(empty, kKindPage), -1);
  EXPECT_EQ(encoder.DrawRfbWin(short_frame, kKindOsdFrame), -1);
  // kKindEmpty is no drawable kind, so even a valid page builds nothing.
  EXPECT_EQ(encoder.DrawRfbWin(page, kKindEmpty), -1);
  // None of the calls above may leave a message behind.
  EXPECT_TRUE(encoder.Message().empty());
}

TEST(CaptureBuffer, NewestItemAndEvent) {
  sys::Event ready;
  CCaptureBuffer buffer;
  ASSERT_EQ(buffer.Create(kCaptureCapacity, &ready, 0), 1);
  std::vector<std::uint8_t> out(kCaptureCapacity);
  std::uint32_t length = 1;
  // An empty buffer reports kKindEmpty and sets the length to 0, overwriting the 1 set just
  // before.
  EXPECT_EQ(buffer.GetBuffer(out.data(), &length, nullptr), kKindEmpty);
  EXPECT_EQ(length, 0u);
  EXPECT_TRUE(buffer.IsEmpty());

  auto page = Page(7, 2, [](int x, int) { return std::tuple<std::uint8_t, std::uint8_t, std::uint8_t>(x, 0, 0); });
  buffer.SetBuffer(page.data(), page.size(), 1, 7, 2, 1, kKindPage);
  // Storing a new item sets the event; reading it resets the event but keeps the item.
  EXPECT_TRUE(ready.IsSet());
  EXPECT_EQ(buffer.GetBuffer(out.data(), &length, nullptr), kKindPage);
  EXPECT_FALSE(ready.IsSet());
  EXPECT_EQ(buffer.GetBuffer(out.data(), &length, nullptr), kKindPage);  // read twice: the same item
  EXPECT_EQ(length, page.size());

  // The same page again, its padding changed: unchanged, the event stays reset.
  auto same = page;
  // The last byte of a 7-pixel row of 21 bytes lies in the row padding, so the pixels are
  // unchanged.
  same.back() ^= 0xFF;
  buffer.SetBuffer(same.data(), same.size(), 2, 7, 2, 1, kKindPage);
  EXPECT_FALSE(ready.IsSet());
  // A raw frame of the same length is no page: compared with nothing, stored.
  buffer.SetBuffer(same.data(), same.size(), 3, 0, 0, 0, kKindOsdFrame);
  EXPECT_TRUE(ready.IsSet());
  buffer.GetBuffer(out.data(), &length, nullptr);
  // After a raw frame, the earlier page is new again and sets the event.
  buffer.SetBuffer(page.data(), page.size(), 4, 7, 2, 1, kKindPage);
  EXPECT_TRUE(ready.IsSet());

  // Over the capacity: refused whole.
  buffer.GetBuffer(out.data(), &length, nullptr);
  std::vector<std::uint8_t> huge(kCaptureCapacity + 1, 1);
  buffer.SetBuffer(huge.data(), huge.size(), 5, 0, 0, 0, kKindOsdFrame);
  // The oversized item is refused without setting the event, and the page from before stays held.
  EXPECT_FALSE(ready.IsSet());
  EXPECT_EQ(buffer.GetBuffer(out.data(), &length, nullptr), kKindPage);
  EXPECT_EQ(length, page.size());
}


// One image entry as the renderer stores it: 2 x 1 pixels, white then black.
void PutEntry(std::vector<std::uint8_t>& frame, const std::u16string& name, int w, int h, int x, int y) {
  // Entries are appended after whatever the frame already holds, starting with the 4-byte total
  // that SetTotal fills in later.
  const std::size_t at = frame.size();
  frame.resize(at + osd_entry::kHeaderSize);
  base::put_le32(&frame[at + osd_entry::kPixelLength], static_cast<std::uint32_t>(w * h * 4));
  for (std::size_t i = 0; i < name.size(); ++i) base::put_le16(&frame[at + osd_entry::kName + 2 * i], name[i]);
  base::put_le16(&frame[at + osd_entry::kX], x);
  base::put_le16(&frame[at + osd_entry::kY], y);
  base::put_le16(&frame[at + osd_entry::kWidth], w);
  base::put_le16(&frame[at + osd_entry::kHeight], h);
  for (int i = 0; i < w * h; ++i) {
    // Even pixels are white and odd pixels black; each fourth byte is 0x80 plus the pixel index,
    // so the alpha order is visible.
    const std::uint8_t v = i % 2 == 0 ? 255 : 0;
    frame.insert(frame.end(), {v, v, v, static_cast<std::uint8_t>(0x80 + i)});
  }
}

void SetTotal(std::vector<std::uint8_t>& frame) {
  // The first four bytes hold the whole frame's length, little-endian, this field included.
  base::put_le32(frame.data(), static_cast<std::uint32_t>(frame.size()));
}

TEST(ScreenEncoder, CurrentFileRecordIsOneImage) {
  std::vector<std::uint8_t> frame(4);
  PutEntry(frame, u"cur", 3, 1, 40, 48);
  // The four bytes after the entry are read as the duration and are sent last, big-endian.
  frame.insert(frame.end(), {10, 0, 0, 0});  // 10 seconds
  SetTotal(frame);
  ScreenEncoder encoder;
  ASSERT_EQ(encoder.DrawRfbWin(frame, kKindCurrentFile), 1);
  auto m = encoder.Message();
  // Header, item kind 2, P, then the record: 16 + 3 pixels of 4:2:2 (Y Cb Cr, Y, Y Cb Cr) + 3 alpha.
  const std::vector<std::uint8_t> record = {0, 40, 0, 48, 0, 3, 0, 1, 0, 0, 0, 7, 0, 0, 0, 3,
                                            234, 128, 128, 16, 234, 128, 128, 0x80, 0x81, 0x82};
  // 36 bytes reach the payload, and 4 more carry the duration: 36 + 26 + 4 = 40 + 26.
  ASSERT_EQ(m.size(), 40 + record.size());
  EXPECT_EQ(base::get_be32(&m[su::kEncoding]), 101u);
  EXPECT_EQ(m[su::osd::kItemKind], 2);
  // The record holds x 40, y 48, w 3, h 1, the 4:2:2 length 7 and the alpha length 3, each in
  // big-endian, then the 7 plane bytes and 3 alpha bytes; the payload length adds the 4 duration
  // bytes.
  EXPECT_EQ(base::get_be32(&m[su::osd::kPayloadLength]), record.size() + 4);
  EXPECT_EQ(std::vector<std::uint8_t>(m.begin() + 36, m.end() - 4), record);
  EXPECT_EQ(base::get_be32(&m[m.size() - 4]), 10u);

  // No pixels: nothing is built.
  std::vector<std::uint8_t> empty(4);
  PutEntry(empty, u"cur", 0, 0, 0, 0);
  empty.insert(empty.end(), {1, 0, 0, 0});
  SetTotal(empty);
  EXPECT_EQ(encoder.DrawRfbWin(empty, kKindCurrentFile), -1);
}

TEST(ScreenEncoder, ImagePackThroughMksquashfs) {
  // The packer is run as an outside program, so the test is skipped where it is not executable.
  if (::access(ScreenEncoder::PackerPath().c_str(), X_OK) != 0) GTEST_SKIP() << "no mksquashfs";
  std::vector<std::uint8_t> frame(4);
  PutEntry(frame, u"play", 2, 2, 0, 0);
  PutEntry(frame, u"pause", 4, 1, 10, 10);
  // Four zero bytes end the entry list as a zero pixel length.
  frame.resize(frame.size() + 4);  // a zero length ends the list
  SetTotal(frame);
  ScreenEncoder encoder;
  ASSERT_EQ(encoder.DrawRfbWin(frame, kKindOsdPack), 0);
  auto m = encoder.Message();
  ASSERT_GT(m.size(), 36u);
  EXPECT_EQ(m[su::osd::kItemKind], 1);
  // For a packed file the payload is the whole rest of the message after byte 36.
  ASSERT_EQ(base::get_be32(&m[su::osd::kPayloadLength]), m.size() - 36);
  const std::string pack = testing::TempDir() + "osd-pack-test.bin";
  { std::ofstream(pack, std::ios::binary).write(reinterpret_cast<const char*>(&m[36]), m.size() - 36); }
  // unsquashfs -l lists the pack's paths without extracting it; each entry is expected as its name
  // plus .osd.
  const std::string listing = testkit::run({"unsquashfs", "-l", pack}).out;
  std::remove(pack.c_str());
  EXPECT_NE(listing.find("squashfs-root/play.osd"), std::string::npos) << listing;
  EXPECT_NE(listing.find("squashfs-root/pause.osd"), std::string::npos) << listing;

  // A name that would leave the pack's folder builds nothing.
  std::vector<std::uint8_t> bad(4);
  // A name with a parent-folder step must not become a path outside the pack's folder, so
  // DrawRfbWin returns -1.
  PutEntry(bad, u"../x", 1, 1, 0, 0);
  SetTotal(bad);
  EXPECT_EQ(encoder.DrawRfbWin(bad, kKindOsdPack), -1);
}

}  // namespace
}  // namespace qbx::uiengine
