/*
 * Packs a SearchResult into the fixed 540-byte little-endian record and unpacks it again.
 * EncodeRecord turns the UTF-8 folder into UTF-16 and refuses, rather than cuts, a path that
 * leaves no room for a zero unit or that holds one. It then zero-fills the buffer and writes the
 * units and five 32-bit fields. DecodeRecord reads units up to the first zero and fails when none
 * lies inside the field. It round-trips the text to refuse unpaired surrogates.
 */
#include "tools/search/search_record.h"

#include "platform/base/text.h"
#include "platform/base/utf8_check.h"

namespace qbx::search {
namespace {

// Stores v least significant byte first; at + 3 must stay inside the array.
void put32(RecordBytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t get32(const RecordBytes& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t{b[at + static_cast<std::size_t>(i)]} << (8 * i);
  return v;
}

}  // namespace

bool EncodeRecord(const SearchResult& result, RecordBytes& out) {
  if (!base::valid_utf8(result.folder)) return false;
  const std::u16string path = base::utf8_to_utf16(result.folder);
  // With kPathUnits at 260, "/" plus 258 'x' (259 units) passes and one more unit fails, so a zero
  // unit always follows the path.
  if (path.size() >= record::kPathUnits || path.find(u'\0') != std::u16string::npos) return false;
  // The zero fill is the path's terminator and also clears units and flags left by an earlier,
  // longer record.
  out.fill(0);
  for (std::size_t i = 0; i < path.size(); ++i) {
    out[record::kPath + 2 * i] = static_cast<std::uint8_t>(path[i]);
    out[record::kPath + 2 * i + 1] = static_cast<std::uint8_t>(path[i] >> 8);
  }
  put32(out, record::kMusic, result.music ? 1 : 0);
  put32(out, record::kVideos, result.videos ? 1 : 0);
  put32(out, record::kPictures, result.pictures ? 1 : 0);
  put32(out, record::kRadio, result.radio ? 1 : 0);
  put32(out, record::kCount, result.count);
  return true;
}

bool DecodeRecord(const RecordBytes& in, SearchResult& out) {
  std::u16string path;
  std::size_t i = 0;
  for (; i < record::kPathUnits; ++i) {
    const char16_t unit = static_cast<char16_t>(in[record::kPath + 2 * i] | (in[record::kPath + 2 * i + 1] << 8));
    if (unit == 0) break;
    path.push_back(unit);
  }
  // Only a field with no zero unit ends the loop at 260, as with a buffer filled with 0x41.
  if (i == record::kPathUnits) return false;
  std::string folder = base::utf16_to_utf8(path);
  if (base::utf8_to_utf16(folder) != path) return false;  // lone surrogates
  out.folder = std::move(folder);
  out.music = get32(in, record::kMusic) != 0;
  out.videos = get32(in, record::kVideos) != 0;
  out.pictures = get32(in, record::kPictures) != 0;
  out.radio = get32(in, record::kRadio) != 0;
  out.count = get32(in, record::kCount);
  return true;
}

}  // namespace qbx::search
