#pragma once
// Draws the overlay the box shows over playing media (title, duration, progress, play
// state, volume, mute) into the capture buffer, and builds the image pack and the
// current-file record that let the box draw it itself.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/gdi/canvas.h"
#include "uiengine/osd/osd_layout.h"

namespace qbx::uiengine {

class CCaptureBuffer;

// What a cut-out of the image pack is made from: a volume level 0 to 14, a slice of the
// progress bar or of its track, or an image.
struct OsdGraphic {
  static constexpr int kProgressSlice = 15;
  static constexpr int kTrackSlice = 16;
  static constexpr int kImage = -1;
  int code = kImage;
  const gdi::Image* image = nullptr;  // code kImage; none draws nothing
};

class COsdRenderer {
 public:
  // media_path empty: no media file. video_format 1 is PAL.
  COsdRenderer(const std::string& media_path, const std::string& work_folder, CCaptureBuffer* buffer,
               void* unused, std::uint8_t video_format, int volume_level, int mute_state);
  // Clears the box's display unless a pack or record builder ran.
  virtual ~COsdRenderer();
  COsdRenderer(const COsdRenderer&) = delete;
  COsdRenderer& operator=(const COsdRenderer&) = delete;

  void UpdateProgress(std::int64_t position, std::int64_t duration);
  void SetMediaFile(const std::string& media_path, const std::string& work_folder, void* unused, int reset);
  void SetCaption(const std::string& text);
  void DrawFrame();
  // An all-zero frame of the whole screen; 0.
  int ClearFrame();
  // Frame kind 102 / 103 into the capture buffer; 1 on success.
  int BuildImagePack();
  int BuildCurrentFileRecord();

  // One image record at destination: its length, 0 when it is empty or does not fit,
  // -1 when capacity cannot hold a record header.
  int MakeImageRecord(const char* name, const OsdGraphic& graphic, bool background, int x, int y,
                      std::uint8_t* destination, std::size_t capacity);
  int MakeTextRecord(const char* name, const std::string& text, bool background, const gdi::TextFont* font,
                     gdi::Argb colour, int x, int y, std::uint8_t* destination, std::size_t capacity);

  const OsdLayout& layout() const { return layout_; }
  bool shown() const { return shown_; }

  // Set directly by the engine before DrawFrame.
  int play_state = -1;    // -1 none, 0 play, 1 pause, 2 fast forward, 3 rewind
  int volume_level = -1;  // -1 none, 0 full bar .. 14 shortest
  int mute_state = 0;     // 0 none, 1 muted, other unmuted

 private:
  struct Box {
    int x = 0, y = 0, width = 0, height = 0;
  };
  void ReadMediaFile(const std::string& media_path);
  std::optional<gdi::Canvas> MakeCanvas(bool background) const;
  void DrawVolume(gdi::Canvas& canvas, int level, int x, int y) const;
  void DrawPlayState(gdi::Canvas& canvas, int x, int y) const;
  void DrawText(gdi::Canvas& canvas, const std::string& text, const std::optional<gdi::TextFont>& font,
                gdi::Argb colour, int x, int y) const;
  Box BoundingBox(const std::vector<std::uint8_t>& pixels, int width, int height) const;
  Box FitEven(Box box, int canvas_width) const;
  int WriteRecord(const char* name, const std::vector<std::uint8_t>& pixels, int canvas_width, Box box,
                  std::uint8_t* destination, std::size_t capacity) const;
  int Offset() const { return pal_ ? 100 : 0; }

  // Content.
  std::int32_t progress_value_ = 0;
  std::string title_;
  std::string duration_text_;
  std::int64_t duration_seconds_ = 0;
  int progress_length_ = 0;
  bool caption_shown_ = false;
  std::string caption_;
  bool half_frame_ = false;

  // Environment.
  std::string work_folder_;
  CCaptureBuffer* buffer_ = nullptr;
  bool pal_ = false;
  bool shown_ = false;
  bool clear_on_destroy_ = true;

  OsdLayout layout_;
  std::optional<gdi::Image> starter_bar_;
  std::optional<gdi::TextFont> title_font_, caption_font_, duration_font_;
  gdi::Argb title_colour_ = 0, progress_colour_ = 0, track_colour_ = 0, half_progress_colour_ = 0;
  gdi::Argb volume_colour_ = 0, volume_track_colour_ = 0;

  Box volume_box_;  // last volume cut without background
};

}  // namespace qbx::uiengine
