#pragma once
// BT.601 studio-range colour conversion in 15-bit fixed point, table-driven so that a
// pixel costs additions and shifts only. Shared by the screen updates of the UI engine
// and every image the box is sent in YCbCr.
#include <array>
#include <cstdint>

namespace qbx::common::yuv {

// Nine multiplication tables: entry i = i x the coefficient.
struct YuvTables {
  std::array<std::int32_t, 256> y_r, y_g, y_b;
  std::array<std::int32_t, 256> cb_r, cb_g, cb_b;
  std::array<std::int32_t, 256> cr_r, cr_g, cr_b;
};

constexpr std::int32_t kYR = 8432, kYG = 16425, kYB = 3176;
constexpr std::int32_t kCbR = 4818, kCbG = 9527, kCbB = 14345;
constexpr std::int32_t kCrR = 14345, kCrG = 12045, kCrB = 2300;
constexpr std::int32_t kLumaOffset = 16 << 15;     // 524288
constexpr std::int32_t kChromaOffset = 128 << 15;  // 4194304

void BuildYuvTables(YuvTables& t);

// The same conversion without tables, for images converted once.
struct Ycc {
  std::uint8_t y = 0, cb = 0, cr = 0;
};
constexpr Ycc ToYcc(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return {static_cast<std::uint8_t>((kYR * r + kYG * g + kYB * b + kLumaOffset) >> 15),
          static_cast<std::uint8_t>((kCbB * b - kCbR * r - kCbG * g + kChromaOffset) >> 15),
          static_cast<std::uint8_t>((kCrR * r - kCrG * g - kCrB * b + kChromaOffset) >> 15)};
}

// Full range to studio range once more: 16 + floor(219 i / 255).
constexpr std::array<std::uint8_t, 256> MakeLumaTable() {
  std::array<std::uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<std::uint8_t>(16 + 219 * i / 255);
  return t;
}
inline constexpr std::array<std::uint8_t, 256> LumaTable = MakeLumaTable();

// The sums are never negative for 8-bit inputs, so the shift is a plain truncation.
inline std::uint8_t Luma(const YuvTables& t, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return static_cast<std::uint8_t>((t.y_r[r] + t.y_g[g] + t.y_b[b] + kLumaOffset) >> 15);
}
inline std::uint8_t Cb(const YuvTables& t, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return static_cast<std::uint8_t>((t.cb_b[b] - t.cb_r[r] - t.cb_g[g] + kChromaOffset) >> 15);
}
inline std::uint8_t Cr(const YuvTables& t, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return static_cast<std::uint8_t>((t.cr_r[r] - t.cr_g[g] - t.cr_b[b] + kChromaOffset) >> 15);
}

}  // namespace qbx::common::yuv
