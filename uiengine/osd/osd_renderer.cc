/*
 * Draws the on-screen display into full-screen ARGB canvases and hands the pixels to the capture
 * buffer as OSD frames. It also builds the image pack and the current-file record that the box
 * composes its own display from. The constructor loads the starter bar, the state images and the
 * layout, then derives the fonts and colours that every later draw reads. DrawFrame draws the
 * title, progress, play state, volume and caption or mute text, according to the fields the
 * setters change. ClearFrame sends an all-zero frame, which also happens on destruction unless a
 * builder ran. The builders cut each item to an even-aligned box and append it as an entry to one
 * block.
 */
#include "uiengine/osd/osd_renderer.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#include "platform/base/byte_order.h"
#include "uiengine/screen/capture_buffer.h"
#include "uiengine/page/host_duration.h"
#include "uiengine/osd/osd_data.h"

namespace qbx::uiengine {
namespace {

// The box's screen: every overlay frame covers all of it, as the sender reads it.
constexpr int kScreenWidth = 720;
constexpr int kScreenHeight = 576;
// 720 × 576 pixels at 4 bytes each: 1658880 bytes per frame.
constexpr std::size_t kFrameBytes = std::size_t{kScreenWidth} * kScreenHeight * 4;
static_assert(kFrameBytes == 1658880);

constexpr int kPalOffset = 100;
constexpr int kTimeTextMargin = 25;
constexpr int kCaptionX = 59;
constexpr int kCaptionY = 26;
constexpr char kMuteOn[] = "Mute On";
constexpr char kMuteOff[] = "Mute Off";
constexpr int kBarHeight = 3;
// Level 0 draws the full bar, and 14 draws the shortest one.
constexpr int kMaxVolumeLevel = 14;
constexpr int kShortestVolumeBar = 5;
constexpr float kVolumeTrackPenWidth = 1;
constexpr gdi::Argb kRed = gdi::argb(255, 255, 0, 0);
constexpr gdi::Argb kGreen = gdi::argb(255, 0, 255, 0);

// Both blocks start filled with 0x20. The pack is further capped by the capture buffer's capacity.
constexpr std::size_t kPackBlock = 2097152;
constexpr std::size_t kRecordBlock = 1380000;

const char* const kStateSymbols[] = {">", "| |", ">>", "<<"};

// Every "Char" glyph takes the width of the last "Char_0" cut, in this process.
std::atomic<int> g_char_width{0};

gdi::Argb Colour(const OsdColour& c, int alpha_divisor) {
  // Only alpha is divided: with a = 255, divisor 2 gives 127 and divisor 4 gives 63.
  return gdi::argb(static_cast<std::uint8_t>(c.a / alpha_divisor), c.r, c.g, c.b);
}

std::string FormatTime(std::int64_t seconds) {
  char text[64];
  // Up to one hour shows minutes and seconds, so 3600 gives "60:00", while 3725 gives "01:02:05".
  if (seconds <= 3600) {
    std::snprintf(text, sizeof text, "%02ld:%02ld", static_cast<long>(seconds / 60), static_cast<long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld", static_cast<long>(seconds / 3600),
                  static_cast<long>(seconds % 3600 / 60), static_cast<long>(seconds % 60));
  }
  return text;
}

}  // namespace

COsdRenderer::COsdRenderer(const std::string& media_path, const std::string& work_folder, CCaptureBuffer* buffer,
                           void*, std::uint8_t video_format, int volume, int mute)
    : volume_level(volume), mute_state(mute), work_folder_(work_folder), buffer_(buffer), pal_(video_format == 1) {
  // The state images load with the default names first. LoadLayout then replaces only those whose
  // file in the layout decodes, and the fonts and colours are derived afterwards so the file's
  // values apply.
  ReadMediaFile(media_path);
  const std::string image_folder = work_folder_ + "/" + kOsdImageFolder + "/";
  // A video format of 1 selects the PAL starter bar. Without a bar, DrawFrame and the builders
  // produce nothing.
  if (auto bar = gdi::load_png(image_folder + (pal_ ? "StarterBarPAL.png" : "StarterBar.png"))) {
    starter_bar_ = std::move(*bar);
  }
  for (std::size_t state = 0; state < layout_.state_images.size(); ++state) {
    if (auto image = gdi::load_png(image_folder + layout_.state_image_names[state])) {
      layout_.state_images[state] = std::make_shared<const gdi::Image>(std::move(*image));
    }
  }
  LoadLayout(layout_, work_folder_, work_folder_ + "/" + kOsdLayoutFile);

  // A font that cannot be created stays empty, and DrawText then skips that text.
  auto font = [&](float size, bool bold) -> std::optional<gdi::TextFont> {
    auto f = gdi::TextFont::create(layout_.FontFamily, size, bold);
    if (!f) return std::nullopt;
    return std::move(*f);
  };
  title_font_ = font(layout_.TitleFontSize, false);
  // The channel caption uses twice the title size.
  caption_font_ = font(layout_.TitleFontSize * 2, false);
  duration_font_ = font(layout_.DurationFontSize, true);
  title_colour_ = Colour(layout_.TitleTextColor, 1);
  progress_colour_ = Colour(layout_.ProgressBarColor, 1);
  track_colour_ = Colour(layout_.ProgressBarColor, 4);
  half_progress_colour_ = Colour(layout_.ProgressBarColor, 2);
  volume_colour_ = Colour(layout_.VolumeBarColor, 1);
  volume_track_colour_ = Colour(layout_.VolumeBarColor, 2);
}

COsdRenderer::~COsdRenderer() {
  if (clear_on_destroy_) ClearFrame();
}

void COsdRenderer::ReadMediaFile(const std::string& media_path) {
  const auto slash = media_path.rfind('/');
  // The title is the last path component: "a/b/c.mp4" gives "c.mp4", and a path without a slash is
  // taken whole.
  title_ = slash == std::string::npos ? media_path : media_path.substr(slash + 1);
  duration_text_.clear();
  std::int64_t seconds = 0;
  // The duration text and seconds are set only when the host supplies the duration.
  if (GetHostDurationSeconds(seconds)) GetHostDurationText(duration_text_);
  // The progress value is a 32-bit count of these seconds.
  duration_seconds_ = seconds >= 0 && seconds <= std::numeric_limits<std::int32_t>::max() ? seconds : 0;
}

void COsdRenderer::UpdateProgress(std::int64_t position, std::int64_t duration) {
  if (duration <= 0) return;  // no ratio to show
  // The ratio is clamped to 0..1, so positions past the end show a full bar.
  const double ratio =
      std::clamp(static_cast<double>(position) / static_cast<double>(duration), 0.0, 1.0);
  // In seconds when the duration is known, else in percent. For example, with 600 seconds and
  // position 250 of 1000, the value is 150, shown as "02:30", and the bar length is 425 × 0.25 =
  // 106.
  const auto value = static_cast<std::int32_t>(duration_seconds_ > 0 ? static_cast<double>(duration_seconds_) * ratio
                                                                      : ratio * 100);
  progress_length_ = static_cast<int>(layout_.ProgressLength * ratio);
  // Redraws only when the shown value changes, so a new bar length alone waits for the next draw.
  if (value == progress_value_) return;
  progress_value_ = value;
  DrawFrame();
}

void COsdRenderer::SetMediaFile(const std::string& media_path, const std::string& work_folder, void*, int reset) {
  work_folder_ = work_folder;
  // A non-zero reset restarts the time shown at 0.
  if (reset != 0) progress_value_ = 0;
  ReadMediaFile(media_path);
  DrawFrame();
}

void COsdRenderer::SetCaption(const std::string& text) {
  if (!text.empty()) {
    caption_shown_ = true;
    caption_ = text;
    // A half frame sends only the first 829440 bytes, the top 288 rows, where the caption is
    // drawn.
    half_frame_ = true;
    DrawFrame();
    return;
  }
  caption_shown_ = false;
  caption_.clear();
  DrawFrame();  // the frame that removes the caption is still a half frame
  half_frame_ = false;
}

void COsdRenderer::DrawText(gdi::Canvas& canvas, const std::string& text, const std::optional<gdi::TextFont>& font,
                            gdi::Argb colour, int x, int y) const {
  if (font) canvas.draw_text(text, *font, colour, x, y);
}

void COsdRenderer::DrawPlayState(gdi::Canvas& canvas, int x, int y) const {
  // Play states outside 0 to 3 draw nothing.
  if (play_state < 0 || play_state > 3) return;
  if (const auto& image = layout_.state_images[static_cast<std::size_t>(play_state)]) {
    canvas.draw_image(*image, x, y);
  } else {
    DrawText(canvas, kStateSymbols[play_state], title_font_, title_colour_, x, y);
  }
}

void COsdRenderer::DrawVolume(gdi::Canvas& canvas, int level, int x, int y) const {
  // Inverted length: level 0 gives the full 425, level 7 gives 212, and level 14 gives 0, replaced
  // by the 5-pixel minimum. The track outline is then drawn over the full length.
  int length = (kMaxVolumeLevel - level) * layout_.ProgressLength / kMaxVolumeLevel;
  if (length == 0) length = kShortestVolumeBar;
  canvas.draw_rectangle(x, y, length, kBarHeight, layout_.ProgressBarWidth, volume_colour_);
  canvas.draw_rectangle(x, y, layout_.ProgressLength, kBarHeight, kVolumeTrackPenWidth, volume_track_colour_);
  DrawText(canvas, layout_.VolumeTitle, title_font_, volume_colour_, layout_.VolumePositionX,
           layout_.VolumePositionY + Offset());
}

void COsdRenderer::DrawFrame() {
  const int offset = Offset();
  const std::string time_text = duration_seconds_ > 0 ? FormatTime(progress_value_) : std::string();
  // Without a starter bar, no frame is sent, not even one that clears the display.
  if (!starter_bar_) return;  // nothing to size the display by
  auto canvas = gdi::Canvas::create(kScreenWidth, kScreenHeight);
  if (!canvas) return;
  const OsdLayout& l = layout_;
  // With no title, only the volume bar and the caption or mute text are drawn.
  if (!title_.empty()) {
    canvas->draw_image(*starter_bar_, 0, 0);
    DrawText(*canvas, title_, title_font_, title_colour_, l.TitlePositionX, l.TitlePositionY + offset);
    DrawText(*canvas, duration_text_, duration_font_, title_colour_, l.DurationPositionX,
             l.DurationPositionY + offset);
    canvas->draw_rectangle(l.ProgressBarStartX, l.ProgressBarStartY + offset, l.ProgressLength, kBarHeight,
                           l.ProgressBarWidth, track_colour_);
    canvas->draw_rectangle(l.ProgressBarStartX, l.ProgressBarStartY + offset, progress_length_, kBarHeight,
                           l.ProgressBarWidth, progress_colour_);
    DrawText(*canvas, time_text, duration_font_, title_colour_,
             l.ProgressBarStartX + std::min(progress_length_, l.ProgressLength - kTimeTextMargin),
             l.TimePositionY + offset);
    DrawPlayState(*canvas, l.PlayStateX, l.PlayStateY + offset);
  }
  const int level = std::min(volume_level, kMaxVolumeLevel);  // the box may send more
  // A renderer created with volume -1 shows no volume bar.
  if (level >= 0) DrawVolume(*canvas, level, l.VolumeBarX, l.VolumeBarY + offset);
  // The caption takes precedence over the mute text. Mute state 1 shows "Mute On", any other
  // non-zero state shows "Mute Off", and 0 shows neither.
  if (caption_shown_) {
    DrawText(*canvas, caption_, caption_font_, kGreen, kCaptionX, kCaptionY + offset);
  } else if (mute_state == 1) {
    DrawText(*canvas, kMuteOn, title_font_, kRed, kCaptionX, kCaptionY + offset);
  } else if (mute_state != 0) {
    DrawText(*canvas, kMuteOff, title_font_, kGreen, kCaptionX, kCaptionY + offset);
  }
  const std::vector<std::uint8_t> pixels = canvas->read_pixels();
  const std::size_t length = half_frame_ ? kFrameBytes / 2 : kFrameBytes;
  if (buffer_) {
    buffer_->SetBuffer(pixels.data(), static_cast<std::uint32_t>(length), 0, kScreenWidth, kScreenHeight, 0,
                       kKindOsdFrame);
  }
  shown_ = true;
}

int COsdRenderer::ClearFrame() {
  // A full-size all-zero frame, so it also removes what an earlier half frame left.
  const std::vector<std::uint8_t> zero(kFrameBytes, 0);
  if (buffer_) {
    buffer_->SetBuffer(zero.data(), static_cast<std::uint32_t>(zero.size()), 0, kScreenWidth, kScreenHeight, 0,
                       kKindOsdFrame);
  }
  shown_ = false;
  return 0;
}

std::optional<gdi::Canvas> COsdRenderer::MakeCanvas(bool background) const {
  // Item canvases take the starter bar's size, not the screen's, so every cut lies within the
  // bar's coordinates.
  if (!starter_bar_) return std::nullopt;
  auto canvas = gdi::Canvas::create(starter_bar_->width, starter_bar_->height);
  if (!canvas) return std::nullopt;
  if (background) canvas->draw_image(*starter_bar_, 0, 0);
  return std::move(*canvas);
}

COsdRenderer::Box COsdRenderer::BoundingBox(const std::vector<std::uint8_t>& pixels, int width, int height) const {
  int left = width, right = -1, top = height, bottom = -1;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = pixels.data() + static_cast<std::size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x) {
      // A pixel counts as drawn when any of its four bytes is non-zero.
      if (std::memcmp(row + static_cast<std::size_t>(x) * 4, "\0\0\0\0", 4) == 0) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  // An empty canvas gives the all-zero box, which WriteRecord skips.
  if (right < 0) return {};
  return FitEven({left, top, right - left + 1, bottom - top + 1}, width);
}

// Even x and width, as the box cuts its pictures in pairs of pixels, inside the canvas.
COsdRenderer::Box COsdRenderer::FitEven(Box box, int canvas_width) const {
  const int even_x = box.x & ~1;
  // For example, x = 5 with width 10 becomes x = 4 with width 12, still covering columns 5 to 14.
  // The width is then trimmed to stay inside the canvas.
  int width = (box.width + (box.x - even_x) + 1) & ~1;
  if (even_x + width > canvas_width) width = (canvas_width - even_x) & ~1;
  return {even_x, box.y, std::max(width, 0), box.height};
}

int COsdRenderer::WriteRecord(const char* name, const std::vector<std::uint8_t>& pixels, int canvas_width, Box box,
                              std::uint8_t* destination, std::size_t capacity) const {
  namespace oe = osd_entry;
  // The all-zero box means nothing was drawn, so no entry is written and nothing is added to the
  // block.
  if (box.x == 0 && box.y == 0 && box.width == 0 && box.height == 0) return 0;
  const std::size_t pixel_bytes = static_cast<std::size_t>(box.width) * box.height * 4;
  if (oe::kHeaderSize + pixel_bytes > capacity) return 0;
  std::memset(destination, 0, oe::kHeaderSize);
  base::put_le32(destination + oe::kPixelLength, static_cast<std::uint32_t>(pixel_bytes));
  // Names are copied byte by byte into UTF-16 units, up to 11 of them, so the zeroed header always
  // leaves a terminating unit.
  for (std::size_t i = 0; i + 1 < oe::kNameUnits && name[i] != '\0'; ++i) {
    base::put_le16(destination + oe::kName + 2 * i, static_cast<std::uint8_t>(name[i]));
  }
  base::put_le16(destination + oe::kX, static_cast<std::uint16_t>(box.x));
  base::put_le16(destination + oe::kY, static_cast<std::uint16_t>(box.y));
  base::put_le16(destination + oe::kWidth, static_cast<std::uint16_t>(box.width));
  base::put_le16(destination + oe::kHeight, static_cast<std::uint16_t>(box.height));
  std::uint8_t* out = destination + oe::kHeaderSize;
  const std::size_t row_bytes = static_cast<std::size_t>(box.width) * 4;
  for (int y = 0; y < box.height; ++y) {
    // Rows are copied from the box's place in the canvas, so the box must lie inside it, which
    // FitEven and BoundingBox ensure.
    const std::size_t at = (static_cast<std::size_t>(box.y + y) * canvas_width + box.x) * 4;
    std::memcpy(out, pixels.data() + at, row_bytes);
    out += row_bytes;
  }
  return static_cast<int>(oe::kHeaderSize + pixel_bytes);
}

int COsdRenderer::MakeImageRecord(const char* name, const OsdGraphic& graphic, bool background, int x, int y,
                                  std::uint8_t* destination, std::size_t capacity) {
  // -1 and 0 both mean no entry was written. The builders' add skips any length that is not
  // positive.
  if (capacity < osd_entry::kHeaderSize) return -1;
  auto canvas = MakeCanvas(background);
  if (!canvas) return 0;
  const int w = canvas->width();
  const int h = canvas->height();
  // Codes 0 to 14 are volume levels, and the slice codes are progress pieces. Anything else is an
  // image.
  const bool volume = graphic.code >= 0 && graphic.code <= kMaxVolumeLevel;
  Box box;
  if (volume) {
    DrawVolume(*canvas, graphic.code, x, y);
  } else if (graphic.code == OsdGraphic::kProgressSlice) {
    canvas->draw_rectangle(x, y, 1, kBarHeight, layout_.ProgressBarWidth, progress_colour_);
  } else if (graphic.code == OsdGraphic::kTrackSlice) {
    canvas->draw_rectangle(x, y, 1, kBarHeight, layout_.ProgressBarWidth, track_colour_);
  } else {
    if (!graphic.image) return 0;
    // The image is drawn at an even x, matching the box cut below.
    const int even_x = x & ~1;
    canvas->draw_image(*graphic.image, even_x, y);
    // The image's own rectangle, the part of it on the canvas.
    const int left = std::max(even_x, 0), top = std::max(y, 0);
    const int right = std::min(even_x + graphic.image->width, w), bottom = std::min(y + graphic.image->height, h);
    if (right > left && bottom > top) box = FitEven({left, top, right - left, bottom - top}, w);
  }
  std::vector<std::uint8_t> pixels = canvas->read_pixels();
  if (volume || graphic.code == OsdGraphic::kProgressSlice || graphic.code == OsdGraphic::kTrackSlice) {
    // Without background, the box is what was drawn. A volume level also records it, so that the
    // version with background, built next, is cut at the same place.
    if (!background) {
      box = BoundingBox(pixels, w, h);
      if (volume) volume_box_ = box;
    } else if (volume) {
      box = volume_box_;  // the same place as the level's cut without background
    }
    if (graphic.code == OsdGraphic::kProgressSlice || graphic.code == OsdGraphic::kTrackSlice) {
      if (box.width == 0 || box.height == 0) return 0;  // drawn off the canvas
      const bool track = graphic.code == OsdGraphic::kTrackSlice;
      // The track slice takes the last two columns of its drawn box, at an even x, and the
      // progress slice takes the first two.
      if (track) box.x = std::max(box.x + box.width - 2, 0) & ~1;
      // The whole canvas is filled with the slice colour: progress in full alpha, track in half
      // alpha. Only two columns are then cut.
      canvas->fill(track ? half_progress_colour_ : progress_colour_);
      box.width = std::min(2, w - box.x);
      pixels = canvas->read_pixels();
    }
  }
  return WriteRecord(name, pixels, w, box, destination, capacity);
}

int COsdRenderer::MakeTextRecord(const char* name, const std::string& text, bool background,
                                 const gdi::TextFont* font, gdi::Argb colour, int x, int y, std::uint8_t* destination,
                                 std::size_t capacity) {
  if (capacity < osd_entry::kHeaderSize) return -1;
  auto canvas = MakeCanvas(false);
  if (!canvas || !font) return 0;
  canvas->draw_text(text, *font, colour, x, y);
  std::vector<std::uint8_t> pixels = canvas->read_pixels();
  const int w = canvas->width();
  // The box is measured on a transparent canvas, so a background drawn later does not widen it.
  Box box = BoundingBox(pixels, w, canvas->height());
  const std::string_view n(name);
  if (n == "Char_0") g_char_width = box.width;
  // Every name containing "Char" takes the Char_0 width, clipped to the canvas, so all digits
  // share one cell width. This relies on Char_0 being built first.
  if (n.find("Char") != std::string_view::npos && box.width > 0) {
    box.width = std::min(g_char_width.load(), (w - box.x) & ~1);
  }
  if (background) {
    canvas = MakeCanvas(true);
    if (!canvas) return 0;
    canvas->draw_text(text, *font, colour, x, y);
    pixels = canvas->read_pixels();
  }
  return WriteRecord(name, pixels, w, box, destination, capacity);
}

int COsdRenderer::BuildImagePack() {
  // Set before any early return, so destroying the builder never clears the display.
  clear_on_destroy_ = false;  // a builder never clears the display, whatever it made
  if (!starter_bar_) return 0;
  std::vector<std::uint8_t> block;
  try {
    block.assign(kPackBlock, 0x20);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  // The pack never grows beyond what the capture buffer holds.
  const std::size_t limit = std::min<std::size_t>(kPackBlock, kCaptureCapacity);
  // Entries are appended after the total length field. A failed entry adds nothing.
  std::size_t at = kOsdFirstEntry;
  auto add = [&](int length) {
    if (length > 0) at += static_cast<std::size_t>(length);
  };
  auto image = [&](const char* name, const OsdGraphic& g, bool background, int x, int y) {
    add(MakeImageRecord(name, g, background, x, y, block.data() + at, limit - at));
  };
  auto text = [&](const char* name, const std::string& t, bool background, const std::optional<gdi::TextFont>& font,
                  gdi::Argb colour, int x, int y) {
    add(MakeTextRecord(name, t, background, font ? &*font : nullptr, colour, x, y, block.data() + at, limit - at));
  };
  const OsdLayout& l = layout_;
  const int offset = Offset();
  // The starter bar goes first, without background, cut to the image's own rectangle.
  image("StarterBar", {OsdGraphic::kImage, &*starter_bar_}, false, 0, 0);
  const char* const states[] = {"Play", "Pause", "FF", "RW"};
  for (std::size_t s = 0; s < 4; ++s) {
    image(states[s], {OsdGraphic::kImage, l.state_images[s].get()}, true, l.PlayStateX, l.PlayStateY + offset);
  }
  // The NB version of each level is built before the one with background, which reuses the box it
  // recorded.
  for (int level = 0; level <= kMaxVolumeLevel; ++level) {
    char name[16];
    std::snprintf(name, sizeof name, "Volume%dNB", level);
    image(name, {level, nullptr}, false, l.VolumeBarX, l.VolumeBarY + offset);
    std::snprintf(name, sizeof name, "Volume%d", level);
    image(name, {level, nullptr}, true, l.VolumeBarX, l.VolumeBarY + offset);
  }
  image("ProgressHi", {OsdGraphic::kProgressSlice, nullptr}, false, l.ProgressBarStartX, l.ProgressBarStartY + offset);
  image("ProgressLo", {OsdGraphic::kTrackSlice, nullptr}, false, l.ProgressBarStartX + l.ProgressLength,
        l.ProgressBarStartY + offset);
  // The mute texts are placed without the video offset, unlike the other entries.
  text("Mute_Off", kMuteOff, false, title_font_, kGreen, kCaptionX, kCaptionY);
  text("Mute_On", kMuteOn, false, title_font_, kRed, kCaptionX, kCaptionY);
  // Char_0 is cut at the duration's place, and the other digits at spaced positions on the time
  // row. The header's default of TimePositionY keeps them all on one background row.
  text("Char_0", "0", true, duration_font_, title_colour_, l.DurationPositionX, l.DurationPositionY + offset);
  for (int n = 1; n <= 9; ++n) {
    const std::string name = "Char_" + std::to_string(n);
    text(name.c_str(), std::to_string(n), true, duration_font_, title_colour_, l.ProgressBarStartX + 10 * (n - 1),
         l.TimePositionY + offset);
  }
  text("Colon", ":", true, duration_font_, title_colour_, l.ProgressBarStartX + 90, l.TimePositionY + offset);

  // The total length is written last, once every entry is in place.
  base::put_le32(block.data() + kOsdTotalLength, static_cast<std::uint32_t>(at));
  if (buffer_) buffer_->SetBuffer(block.data(), static_cast<std::uint32_t>(at), 0, 0, 0, 0, kKindOsdPack);
  return 1;
}

int COsdRenderer::BuildCurrentFileRecord() {
  clear_on_destroy_ = false;
  // An empty record would put the duration where the box reads a pixel count.
  if (!starter_bar_ || title_.empty()) return 0;
  std::vector<std::uint8_t> block;
  try {
    block.assign(kRecordBlock, 0x20);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  // Room for the duration after the record.
  const std::size_t capacity = kRecordBlock - kOsdFirstEntry - kOsdDurationSize;
  const int length = MakeTextRecord("CurFile", title_, true, title_font_ ? &*title_font_ : nullptr, title_colour_,
                                    layout_.TitlePositionX, layout_.TitlePositionY + Offset(),
                                    block.data() + kOsdFirstEntry, capacity);
  if (length <= 0) return 0;
  // The frame is the total length, one entry and the duration: an entry of L bytes gives 4 + L +
  // 4.
  const std::size_t total = kOsdFirstEntry + static_cast<std::size_t>(length) + kOsdDurationSize;
  base::put_le32(block.data() + kOsdFirstEntry + length, static_cast<std::uint32_t>(duration_seconds_));
  base::put_le32(block.data() + kOsdTotalLength, static_cast<std::uint32_t>(total));
  if (buffer_) buffer_->SetBuffer(block.data(), static_cast<std::uint32_t>(total), 0, 0, 0, 0, kKindCurrentFile);
  return 1;
}

}  // namespace qbx::uiengine
