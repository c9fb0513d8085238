/*
 * Turns each capture-buffer item into one screen-update message in output_, chosen by the item's
 * kind. A raw 32-bit frame becomes two deflated planes, 4:2:2 colour and the fourth bytes. A page
 * bitmap becomes a deflated luma block and chroma block placed near the screen's middle. A
 * current-file item becomes one OSD image record, and a pack of images is written to a temporary
 * folder and packed into osd.bin by an external process. Every message begins with PutHeader, and
 * length_ gives its size after a successful Draw call.
 */
#include "uiengine/screen/screen_encoder.h"

#include <zlib.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <system_error>

#include "platform/base/byte_order.h"
#include "platform/base/debug_log.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/sys/process.h"
#include "uiengine/limits.h"
#include "uiengine/screen/bitmap_image.h"
#include "uiengine/screen/capture_buffer.h"
#include "uiengine/osd/osd_data.h"
#include "uiengine/screen/screen_update_wire.h"

namespace qbx::uiengine {

namespace su = screen_update;
using common::yuv::Cb;
using common::yuv::Cr;
using common::yuv::Luma;
using common::yuv::LumaTable;

namespace {
// The box's screen, which every message addresses.
constexpr int kWidth = 720;
constexpr int kHeight = 576;
// Two bytes per pixel: each pair's Y Cb Cr Y in four.
constexpr std::size_t kYuv422Size = kScreenPixels * 2;
constexpr std::size_t kAlphaSize = kScreenPixels;
// Room for the largest message: both planes of a whole screen, however badly they compress.
constexpr std::size_t kOsdPackRoom = kYuv422Size;  // the most of osd.bin the box takes
constexpr char kSystemPacker[] = "/usr/bin/mksquashfs";

// Header overhead plus zlib's worst-case size for both planes of a whole frame, so a frame that
// does not compress still fits.
std::size_t OutputCapacity() {
  return su::kPlanesOverhead + compressBound(kYuv422Size) + compressBound(kAlphaSize);
}

// Pixel pairs (B, G, R, fourth byte each) to 4:2:2 (Y Cb Cr of the even pixel, Y of the odd)
// and the fourth bytes. The tables' products written out, so that the compiler can do many
// pixels at once: a full frame's conversion costs about as much as a quarter of deflate
// otherwise. Same results as Luma, Cb and Cr.
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target_clones("avx2", "default")))
#endif
void ConvertPairs(const std::uint8_t* __restrict s, std::size_t pairs, std::uint8_t* __restrict y,
                  std::uint8_t* __restrict a) {
  using namespace common::yuv;
  // Each pair reads 8 source bytes and writes 4 plane bytes and 2 fourth bytes; the 720 pixels of
  // a row are 360 pairs.
  for (std::size_t i = 0; i < pairs; ++i) {
    const std::int32_t b0 = s[8 * i], g0 = s[8 * i + 1], r0 = s[8 * i + 2];
    const std::int32_t b1 = s[8 * i + 4], g1 = s[8 * i + 5], r1 = s[8 * i + 6];
    // The sums carry 15 fraction bits, dropped by the shift; only the even pixel's chroma is
    // computed, and the pair shares it.
    y[4 * i] = static_cast<std::uint8_t>((kYR * r0 + kYG * g0 + kYB * b0 + kLumaOffset) >> 15);
    y[4 * i + 1] = static_cast<std::uint8_t>((kCbB * b0 - kCbR * r0 - kCbG * g0 + kChromaOffset) >> 15);
    y[4 * i + 2] = static_cast<std::uint8_t>((kCrR * r0 - kCrG * g0 - kCrB * b0 + kChromaOffset) >> 15);
    y[4 * i + 3] = static_cast<std::uint8_t>((kYR * r1 + kYG * g1 + kYB * b1 + kLumaOffset) >> 15);
    a[2 * i] = s[8 * i + 3];
    a[2 * i + 1] = s[8 * i + 7];
  }
}
}  // namespace

// chroma_ has room past a whole screen for rows of odd width: a 719-pixel row writes 360 Cb/Cr
// pairs, 720 bytes.
ScreenEncoder::ScreenEncoder()
    : output_(OutputCapacity()), yuv422_(kYuv422Size), alpha_(kAlphaSize), luma_(kScreenPixels),
      chroma_(kScreenPixels + kHeight * 2) {
  BuildTables();
}

// The folder exists only once PackFolder has made it; removal errors are ignored.
ScreenEncoder::~ScreenEncoder() {
  std::error_code ec;
  if (!pack_folder_.empty()) std::filesystem::remove_all(pack_folder_, ec);
}

// A packer next to the running program is preferred if it may be executed.
std::string ScreenEncoder::PackerPath() {
  if (auto self = base::program_path()) {
    if (auto folder = base::folder_of(*self)) {
      std::string own = *folder + "/mksquashfs";
      if (::access(own.c_str(), X_OK) == 0) return own;
    }
  }
  return kSystemPacker;
}

const std::filesystem::path& ScreenEncoder::PackFolder() {
  if (pack_folder_.empty()) {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "qbx-osd-XXXXXX").string();
    // mkdtemp replaces the X's in place; on failure pack_folder_ stays empty and the next call
    // tries again.
    if (!ec && ::mkdtemp(pattern.data())) pack_folder_ = pattern;
  }
  return pack_folder_;
}

// Appends one record to out and returns its length: the header, then Y per pixel with Cb and Cr
// after each even pixel, then all fourth bytes. A 3 x 1 image gives Y0 Cb Cr Y1 Y2 Cb Cr, 7 bytes,
// then 3 alpha bytes.
std::size_t ScreenEncoder::BuildOsdImage(const std::uint8_t* pixels, int x, int y, int width, int height,
                                         std::vector<std::uint8_t>& out) {
  namespace oi = osd_image;
  const std::size_t start = out.size();
  // The header's room is reserved first and filled at the end, when both lengths are known.
  out.resize(start + oi::kHeaderSize);
  std::vector<std::uint8_t> alpha;
  alpha.reserve(static_cast<std::size_t>(width) * height);
  for (int row = 0; row < height; ++row) {
    // Source rows are packed, width * 4 bytes each.
    const std::uint8_t* s = pixels + static_cast<std::size_t>(row) * width * 4;
    for (int col = 0; col < width; ++col, s += 4) {
      out.push_back(Luma(tables_, s[2], s[1], s[0]));
      if ((col & 1) == 0) {
        out.push_back(Cb(tables_, s[2], s[1], s[0]));
        out.push_back(Cr(tables_, s[2], s[1], s[0]));
      }
      alpha.push_back(s[3]);
    }
  }
  const std::size_t yuv = out.size() - start - oi::kHeaderSize;
  out.insert(out.end(), alpha.begin(), alpha.end());
  std::uint8_t* h = out.data() + start;
  base::put_be16(h + oi::kX, static_cast<std::uint16_t>(x));
  base::put_be16(h + oi::kY, static_cast<std::uint16_t>(y));
  base::put_be16(h + oi::kWidth, static_cast<std::uint16_t>(width));
  base::put_be16(h + oi::kHeight, static_cast<std::uint16_t>(height));
  base::put_be32(h + oi::kYuvLength, static_cast<std::uint32_t>(yuv));
  base::put_be32(h + oi::kAlphaLength, static_cast<std::uint32_t>(alpha.size()));
  return out.size() - start;
}

namespace {

// One image entry of a pack or record, bounded by the frame it lies in.
struct OsdEntry {
  std::size_t pixel_length = 0;
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;
  const std::uint8_t* pixels = nullptr;
};

// Empty when the entry does not lie inside [at, end) or its pixels do not match its size.
std::optional<OsdEntry> ReadEntry(std::span<const std::uint8_t> frame, std::size_t at, std::size_t end) {
  namespace oe = osd_entry;
  // end - at is taken only once at <= end is known, so it cannot wrap.
  if (end > frame.size() || at > end || end - at < oe::kHeaderSize) return std::nullopt;
  const std::uint8_t* p = frame.data() + at;
  OsdEntry e;
  e.pixel_length = base::get_le32(p + oe::kPixelLength);
  e.x = base::get_le16(p + oe::kX);
  e.y = base::get_le16(p + oe::kY);
  e.width = base::get_le16(p + oe::kWidth);
  e.height = base::get_le16(p + oe::kHeight);
  // The pixel length must fit and equal width * height * 4: a 10 x 2 entry carries 80 bytes.
  if (e.pixel_length > end - at - oe::kHeaderSize ||
      e.pixel_length != static_cast<std::size_t>(e.width) * e.height * 4) {
    return std::nullopt;
  }
  std::u16string name;
  // The name ends at the first zero unit or after kNameUnits units.
  for (std::size_t i = 0; i < oe::kNameUnits; ++i) {
    char16_t c = static_cast<char16_t>(base::get_le16(p + oe::kName + 2 * i));
    if (c == 0) break;
    name.push_back(c);
  }
  e.name = base::utf16_to_utf8(name);
  e.pixels = p + oe::kHeaderSize;
  return e;
}

}  // namespace

int ScreenEncoder::DrawRfbWin_Buffer_Filename(std::span<const std::uint8_t> frame) {
  // One entry starts at the fixed first-entry offset, and a 4-byte duration ends the stated total
  // length.
  if (frame.size() < kOsdFirstEntry) return -1;
  const std::size_t total = base::get_le32(frame.data() + kOsdTotalLength);
  // The total must lie inside the frame and hold an entry header and the duration.
  if (total > frame.size() || total < kOsdFirstEntry + osd_entry::kHeaderSize + kOsdDurationSize) return -1;
  const std::size_t duration_at = total - kOsdDurationSize;
  auto entry = ReadEntry(frame, kOsdFirstEntry, duration_at);
  if (!entry) return -1;
  // No pixels: nothing new is built, and nothing is sent.
  if (entry->pixel_length == 0) return -1;
  std::vector<std::uint8_t> record;
  const std::size_t n = BuildOsdImage(entry->pixels, entry->x, entry->y, entry->width, entry->height, record);
  // A record that does not fit output_ is refused before anything is written.
  if (su::osd::kPayload + n + kOsdDurationSize > output_.size()) return -1;
  PutHeader(0, 0, kWidth, kHeight, su::rfbEncodingOsdData);
  std::uint8_t* p = output_.data();
  // The payload's fixed fields are zeroed before the kind and length are set.
  std::fill_n(p + su::kHeaderSize, su::osd::kPayload - su::kHeaderSize, 0);
  p[su::osd::kItemKind] = su::osd::kSingleImage;
  base::put_be32(p + su::osd::kPayloadLength, static_cast<std::uint32_t>(n + kOsdDurationSize));
  std::copy(record.begin(), record.end(), p + su::osd::kPayload);
  // The duration is read little-endian from the item and written big-endian like the rest of the
  // message.
  base::put_be32(p + su::osd::kPayload + n, base::get_le32(frame.data() + duration_at));
  length_ = su::osd::kPayload + n + kOsdDurationSize;
  return 1;
}

int ScreenEncoder::DrawRfbWin_Buffer_Binary(std::span<const std::uint8_t> frame, std::stop_token stop) {
  namespace fs = std::filesystem;
  if (frame.size() < kOsdFirstEntry) return -1;
  // A stated total beyond the frame is cut to the frame.
  const std::size_t total = std::min<std::size_t>(base::get_le32(frame.data() + kOsdTotalLength), frame.size());
  const fs::path& folder = PackFolder();
  if (folder.empty()) return -1;
  const fs::path images = folder / "image" / "osd";
  const fs::path pack = folder / "osd.bin";
  std::error_code ec;
  // The previous pack's files go first, so the pack holds only this item's images.
  fs::remove_all(images, ec);
  fs::remove(pack, ec);
  fs::create_directories(images, ec);
  if (ec) return -1;
  // Entries are read until one has zero pixels or no header fits; any bad entry fails the whole
  // item.
  for (std::size_t at = kOsdFirstEntry; at + osd_entry::kHeaderSize <= total;) {
    if (base::get_le32(frame.data() + at + osd_entry::kPixelLength) == 0) break;
    auto entry = ReadEntry(frame, at, total);
    if (!entry) return -1;
    // The name becomes a file name inside the pack's folder, and nothing else.
    if (entry->name.empty() || entry->name.find('/') != std::string::npos || entry->name == "." ||
        entry->name == "..") {
      return -1;
    }
    std::vector<std::uint8_t> record;
    BuildOsdImage(entry->pixels, entry->x, entry->y, entry->width, entry->height, record);
    // One file per entry, named by it with .osd appended; a repeated name overwrites the earlier
    // file.
    std::ofstream out(images / (entry->name + ".osd"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
    if (!out) return -1;
    at += osd_entry::kHeaderSize + entry->pixel_length;
  }

  sys::SpawnOptions options;
  options.program = PackerPath();
  options.args = {"image/osd", "osd.bin", "-noappend", "-all-root"};
  // The arguments are relative paths, so the packer runs in the pack folder.
  options.cwd = folder.string();
  auto packer = sys::Process::spawn(options);
  if (!packer) {
    base::trace("CNetworkModule::DrawRfbWin_Buffer_Binary==> Failure! mksquashfs\n");
    return -1;
  }
  bool ended = false;
  // Polled in kPackerPollMs steps up to kPackerTimeoutMs, ending early on a stop request; a packer
  // still running then is killed and reaped, and the item is dropped.
  for (int waited = 0; waited < kPackerTimeoutMs && !stop.stop_requested(); waited += kPackerPollMs) {
    if (packer->wait(kPackerPollMs) == sys::WaitResult::Signaled) {
      ended = true;
      break;
    }
  }
  if (!ended) {
    packer->signal(SIGKILL);
    packer->wait(sys::kInfinite);
    return -1;
  }
  if (packer->exit_code() != 0) return -1;
  // A pack that does not fit the room the box has is not sent.
  const auto size = fs::file_size(pack, ec);
  // An empty pack is refused as well.
  if (ec || size == 0 || size > kOsdPackRoom) return -1;
  std::ifstream in(pack, std::ios::binary);
  std::vector<std::uint8_t> bytes(size);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) return -1;
  PutHeader(0, 0, kWidth, kHeight, su::rfbEncodingOsdData);
  std::uint8_t* p = output_.data();
  std::fill_n(p + su::kHeaderSize, su::osd::kPayload - su::kHeaderSize, 0);
  p[su::osd::kItemKind] = su::osd::kPackedFile;
  base::put_be32(p + su::osd::kPayloadLength, static_cast<std::uint32_t>(bytes.size()));
  std::copy(bytes.begin(), bytes.end(), p + su::osd::kPayload);
  length_ = su::osd::kPayload + bytes.size();
  // Returns 0, where the current-file path returns 1; DrawRfbWin passes either on.
  return 0;
}

// Centres the page across 720 columns; pages of 480 rows or more are centred in 576 rows, shorter
// ones in 480. Offsets are rounded up to even, and a short page moves 10 left. Example: 640 x 400
// gives x = 40, y = 40, then x = 30.
ScreenEncoder::Position ScreenEncoder::PagePosition(int width, int height) {
  int x = width <= kWidth ? (kWidth - width) / 2 : 0;
  int y;
  if (height >= 480) {
    y = height <= kHeight ? (kHeight - height) / 2 : 0;
  } else {
    y = (480 - height) / 2;
  }
  x = (x + 1) & ~1;
  y = (y + 1) & ~1;
  if (height < 480 && x > 10) x -= 10;
  return {x, y};
}

// Starts every message with one rectangle's position, size and encoding, all big-endian, and sets
// length_ to the header so blocks follow it.
void ScreenEncoder::PutHeader(int x, int y, int width, int height, std::int32_t encoding) {
  std::uint8_t* p = output_.data();
  std::fill_n(p, su::kHeaderSize, 0);
  p[su::kType] = su::kFramebufferUpdate;
  base::put_be16(p + su::kRectangles, 1);
  base::put_be16(p + su::kX, static_cast<std::uint16_t>(x));
  base::put_be16(p + su::kY, static_cast<std::uint16_t>(y));
  base::put_be16(p + su::kWidth, static_cast<std::uint16_t>(width));
  base::put_be16(p + su::kHeight, static_cast<std::uint16_t>(height));
  base::put_be32(p + su::kEncoding, static_cast<std::uint32_t>(encoding));
  length_ = su::kHeaderSize;
}

// Each block is a 4-byte compressed length and a 4-byte mark before the deflate stream; room goes
// in as the space left and comes back as the bytes used.
bool ScreenEncoder::AppendBlock(const std::uint8_t* data, std::size_t size) {
  std::uint8_t* block = output_.data() + length_ + su::kBlockHeaderSize;
  uLongf room = static_cast<uLongf>(output_.size() - length_ - su::kBlockHeaderSize);
  if (compress(block, &room, data, static_cast<uLong>(size)) != Z_OK) {
    base::trace("CNetworkModule::DrawRfbWin==> Failure ! DrawRfbWin:compress failed\n");
    return false;
  }
  base::put_be32(output_.data() + length_, static_cast<std::uint32_t>(room));
  base::put_be32(output_.data() + length_ + 4, su::kBlockMark);
  length_ += su::kBlockHeaderSize + room;
  return true;
}

int ScreenEncoder::DrawPlanes(std::span<const std::uint8_t> frame) {
  // Raw 32-bit pixels B, G, R, fourth byte. While a caption shows the renderer stores only
  // the upper rows: the rows below keep the last frame's, as the box last saw them.
  const std::size_t row_bytes = static_cast<std::size_t>(kWidth) * 4;
  const int rows = static_cast<int>(std::min<std::size_t>(frame.size() / row_bytes, kHeight));
  // Frames must be whole rows: 288000 bytes are 100 rows; rows past 576 are ignored.
  if (rows < 1 || frame.size() % row_bytes != 0) return -1;
  // The width is even, so no pair spans two rows.
  ConvertPairs(frame.data(), static_cast<std::size_t>(rows) * kWidth / 2, yuv422_.data(), alpha_.data());
  PutHeader(0, 0, kWidth, kHeight, su::rfbEncodingYuvPlanes);
  // On failure length_ is set to 0, so no half-built message keeps a length.
  if (!AppendBlock(yuv422_.data(), kYuv422Size) || !AppendBlock(alpha_.data(), kAlphaSize)) {
    length_ = 0;
    return -1;
  }
  return 0;
}

int ScreenEncoder::DrawPage(std::span<const std::uint8_t> frame) {
  auto layout = bitmap::Read(frame);
  // Only 24-bit pages pass, and Read has already checked that every row lies inside the frame.
  if (!layout || layout->bits != 24) return -1;
  // Larger pages are cut to the screen's top-left corner.
  const int w = static_cast<int>(std::min<std::uint32_t>(layout->width, kWidth));
  const int h = static_cast<int>(std::min<std::uint32_t>(layout->height, kHeight));
  std::uint8_t* luma = luma_.data();
  std::uint8_t* chroma = chroma_.data();
  for (int row = 0; row < h; ++row) {
    // Rows are stored bottom-up: screen row 0 is the last stored row.
    const std::uint8_t* s = frame.data() + layout->pixels + (layout->height - 1 - row) * layout->stride;
    for (int x = 0; x < w; ++x, s += 3) {
      *luma++ = LumaTable[Luma(tables_, s[2], s[1], s[0])];
      if ((x & 1) == 0) {
        *chroma++ = Cb(tables_, s[2], s[1], s[0]);
        *chroma++ = Cr(tables_, s[2], s[1], s[0]);
      }
    }
  }
  // Placed by the cut size, so a page cut to 720 x 576 lands at 0, 0.
  const Position at = PagePosition(w, h);
  PutHeader(at.x, at.y, w, h, su::rfbEncodingYuvRect);
  if (!AppendBlock(luma_.data(), static_cast<std::size_t>(luma - luma_.data())) ||
      !AppendBlock(chroma_.data(), static_cast<std::size_t>(chroma - chroma_.data()))) {
    length_ = 0;
    return -1;
  }
  return 0;
}

// Dispatches on the kind the capture buffer reported; an empty item or an unlisted kind gives -1
// with output_ untouched.
int ScreenEncoder::DrawRfbWin(std::span<const std::uint8_t> frame, std::uint32_t kind, std::stop_token stop) {
  if (frame.empty()) return -1;
  switch (kind) {
    case kKindOsdFrame:
      return DrawPlanes(frame);
    case kKindPage:
      return DrawPage(frame);
    case kKindOsdPack:
      return DrawRfbWin_Buffer_Binary(frame, stop);
    case kKindCurrentFile:
      return DrawRfbWin_Buffer_Filename(frame);
    default:
      return -1;
  }
}

}  // namespace qbx::uiengine
