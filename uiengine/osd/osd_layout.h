#pragma once
// The look of the on-screen display: positions, sizes, colours, the font and the
// play-state images, with built-in defaults that OSDGraphicPositions.xml may replace.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/gdi/image.h"

namespace qbx::uiengine {

constexpr char kOsdLayoutFile[] = "OSDGraphicPositions.xml";
constexpr char kOsdImageFolder[] = "Temp/Image";

// Play states, index of the images below.
enum OsdPlayState { kOsdPlay = 0, kOsdPause = 1, kOsdFastForward = 2, kOsdRewind = 3 };

struct OsdColour {
  std::uint8_t a = 255, r = 255, g = 216, b = 0;
};

struct OsdLayout {
  int TitlePositionX = 248;
  int TitlePositionY = 386;
  int ProgressLength = 425;
  int DurationPositionX = 605;
  int DurationPositionY = 445;
  // No built-in value in the file's definition: the duration's row, so that every digit
  // glyph of the image pack shares one background row.
  int TimePositionY = 445;
  int ProgressBarStartX = 229;
  int ProgressBarStartY = 438;
  int ProgressBarEndX = 415;  // read and kept, drawn nowhere
  std::string FontFamily = "Tahoma";
  float TitleFontSize = 18;
  float DurationFontSize = 14;
  float ProgressBarWidth = 10;
  OsdColour TitleTextColor;
  OsdColour ProgressBarColor;
  int PlayStateX = 630;
  int PlayStateY = 380;
  int VolumeBarX = 229;
  int VolumeBarY = 430;
  OsdColour VolumeBarColor;
  int VolumePositionX = 129;
  int VolumePositionY = 420;
  std::string VolumeTitle = "Volume";
  // Play, pause, fast forward, rewind; none when not loaded.
  std::array<std::string, 4> state_image_names = {"Play.png", "Pause.png", "FF.png", "RW.png"};
  std::array<std::shared_ptr<const gdi::Image>, 4> state_images;
};

// Path of a file in the work folder's image folder; empty when the name could reach
// outside it.
std::string OsdImagePath(const std::string& work_folder, const std::string& name);

// Replaces the defaults in layout with what the file at path gives; a PNG key replaces
// its state's image only when the new file loads. 1 after a complete pass, 0 when the
// file cannot be read or parsed (nothing changes then).
int LoadLayout(OsdLayout& layout, const std::string& work_folder, const std::string& path);

}  // namespace qbx::uiengine
