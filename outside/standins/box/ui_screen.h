#pragma once
// The box's screen: decodes the PC's screen updates (the page's YCbCr rectangle, the
// on-screen display's full 4:2:2 frame) into a 720 x 576 RGB picture, and writes it as PNG.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/base/result.h"

namespace qbx::box {

constexpr int kScreenWidth = 720;
constexpr int kScreenHeight = 576;

// FramebufferUpdate with one rectangle: 16 bytes, network order.
namespace update {
constexpr std::size_t kX = 4, kY = 6, kWidth = 8, kHeight = 10, kEncoding = 12, kHeaderSize = 16;
constexpr std::size_t kBlockHeaderSize = 8;  // compressed length, then the value 2
constexpr std::int32_t kYuvPlanes = 8;
constexpr std::int32_t kYuvRect = 9;
constexpr std::int32_t kOsdData = 101;
// Encoding 101 after the header: item kind, 3 zero bytes, payload length, 12 zero bytes.
constexpr std::size_t kOsdHeaderSize = 20;
// A compressed block bigger than this is refused (a whole screen at 2 bytes per pixel
// would not reach it however badly it compressed).
constexpr std::uint32_t kMaxBlock = 4u << 20;
}  // namespace update

struct UpdateHeader {
  int x = 0, y = 0, width = 0, height = 0;
  std::int32_t encoding = 0;
};
UpdateHeader parse_update_header(std::span<const std::uint8_t, update::kHeaderSize> bytes);

class Screen {
 public:
  Screen() : rgb_(static_cast<std::size_t>(kScreenWidth) * kScreenHeight * 3, 0) {}
  // Paints an encoding 8 or 9 update from its two compressed blocks; the picture is
  // unchanged when they do not hold what the header says.
  Result<void> paint(const UpdateHeader& header, std::span<const std::uint8_t> first,
                     std::span<const std::uint8_t> second);
  Result<void> write_png(const std::string& path) const;
  const std::vector<std::uint8_t>& rgb() const { return rgb_; }
  // Every pixel one colour: nothing painted on the background yet.
  bool one_colour() const;
  // The last on-screen-display frame's coverage (encoding 8's second block), one byte a
  // pixel; empty before the first.
  const std::vector<std::uint8_t>& alpha() const { return alpha_; }

 private:
  void put(int x, int y, int luma, int cb, int cr);
  std::vector<std::uint8_t> rgb_;
  std::vector<std::uint8_t> alpha_;
};

}  // namespace qbx::box
