#pragma once
// ID3v2 tags written byte by byte, for tests and benchmarks that need tagged files: the
// header and frame layouts of versions 2.2, 2.3 and 2.4.
#include <cstddef>
#include <string>

namespace qbx::testkit::id3 {

// A tag of the given major version (2, 3 or 4) around frames; the size is syncsafe.
inline std::string tag(int major, const std::string& frames) {
  std::string h = "ID3";
  h.push_back(static_cast<char>(major));
  h.push_back(0);  // revision
  h.push_back(0);  // flags
  const std::size_t n = frames.size();
  for (int shift : {21, 14, 7, 0}) h.push_back(static_cast<char>((n >> shift) & 0x7F));
  return h + frames;
}

// A frame with its data as given: v2.2 has a 3-byte size and no flags, v2.3 a plain 4-byte
// size, v2.4 a syncsafe one.
inline std::string frame(int major, const std::string& id, const std::string& data) {
  const std::size_t n = data.size();
  std::string f = id;
  if (major == 2) {
    for (int shift : {16, 8, 0}) f.push_back(static_cast<char>((n >> shift) & 0xFF));
    return f + data;
  }
  for (int shift : {24, 16, 8, 0})
    f.push_back(static_cast<char>(major == 4 ? (n >> (shift / 8 * 7)) & 0x7F : (n >> shift) & 0xFF));
  return f + std::string(2, '\0') + data;
}

// A v2.3 text frame in ISO-8859-1.
inline std::string text_frame(const std::string& id, const std::string& text) {
  return frame(3, id, std::string(1, '\0') + text);
}

}  // namespace qbx::testkit::id3
