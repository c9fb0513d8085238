#pragma once
// The screen record of a UI connection: the frame being sent and the screen's format.
#include <cstdint>

namespace qbx::common {

constexpr std::uint16_t kScreenWidth = 720;
constexpr std::uint16_t kScreenHeight = 576;

// RFB pixel format, host values (rfb_wire.h puts it on the wire).
struct PixelFormat {
  std::uint8_t bits_per_pixel = 0;
  std::uint8_t depth = 0;
  std::uint8_t big_endian = 0;
  std::uint8_t true_colour = 0;
  std::uint16_t red_max = 0;
  std::uint16_t green_max = 0;
  std::uint16_t blue_max = 0;
  std::uint8_t red_shift = 0;
  std::uint8_t green_shift = 0;
  std::uint8_t blue_shift = 0;
};

// What the box is told; it does not decode frames by it (frames carry their own encoding).
constexpr PixelFormat kScreenPixelFormat{24, 24, 0, 0, 7, 7, 3, 0, 3, 6};

struct ScreenFormat {
  const std::uint8_t* frame = nullptr;  // the frame copy handed to the screen-update step
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  PixelFormat format{};
};

}  // namespace qbx::common
