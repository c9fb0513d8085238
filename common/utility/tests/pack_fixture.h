#pragma once
// Program-stream bytes for duration tests: pack headers with chosen clocks between
// filler bytes that hold no start code.
#include <cstdint>
#include <string>

namespace qbx::common::testing {

inline std::string pack_header(std::uint64_t scr, bool mpeg1) {
  std::string h = {0, 0, 1, static_cast<char>(0xBA)};
  auto b = [&](std::uint64_t v) { h.push_back(static_cast<char>(v & 0xFF)); };
  if (mpeg1) {
    b(0x21 | ((scr >> 29) & 0x0E));
    b(scr >> 22);
    b(((scr >> 14) & 0xFE) | 1);
    b(scr >> 7);
    b(((scr << 1) & 0xFE) | 1);
    b(0x80), b(0x00), b(0x01);  // mux rate with its markers
  } else {
    b(0x44 | ((scr >> 27) & 0x38) | ((scr >> 28) & 0x03));
    b(scr >> 20);
    b(((scr >> 12) & 0xF8) | 0x04 | ((scr >> 13) & 0x03));
    b(scr >> 5);
    b(((scr << 3) & 0xF8) | 0x04);
    b(0x01);
    b(0x01), b(0x89), b(0xC3), b(0xF8);  // mux rate, no stuffing
  }
  return h;
}

// A stream of packs every `gap` filler bytes, the clock rising from first to last.
inline std::string pack_stream(std::uint64_t first, std::uint64_t last, std::size_t packs,
                               std::size_t gap, bool mpeg1 = false) {
  std::string s;
  for (std::size_t i = 0; i < packs; ++i) {
    std::uint64_t scr = packs == 1 ? first : first + (last - first) * i / (packs - 1);
    s += pack_header(scr & ((1ull << 33) - 1), mpeg1);
    s += std::string(gap, '\xFF');
  }
  return s;
}

}  // namespace qbx::common::testing
