#pragma once
// Draws the overlay the box shows over playing media (title, duration, progress, play
// state, volume, mute) into the capture buffer, and builds the image pack and the
// current-file record that let the box draw it itself.
#include <cstdint>
#include <string>

namespace qbx::uiengine {

class CCaptureBuffer;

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
  // Frame kind 102 / 103 into the capture buffer; 1 on success.
  int BuildImagePack();
  int BuildCurrentFileRecord();

  // Set directly by the engine before DrawFrame.
  int play_state = -1;    // -1 none, 0 play, 1 pause, 2 fast forward, 3 rewind
  int volume_level = -1;  // -1 none, 0 full bar .. 14 shortest
  int mute_state = 0;     // 0 none, 1 muted, other unmuted
};

}  // namespace qbx::uiengine
