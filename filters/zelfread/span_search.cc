/*
 * Scans MPEG program-stream buffers for four-byte start codes, forward by offset and backward by
 * distance from an end, and cuts the packets of one stream out of a buffer in place.
 */
#include "filters/zelfread/span_search.h"

#include <cstring>
#include <vector>

namespace zelfread {

namespace {

// The caller keeps at + 3 inside the buffer.
bool code_at(const std::uint8_t* p, std::uint32_t at, std::uint8_t code) {
  return p[at] == 0 && p[at + 1] == 0 && p[at + 2] == 1 && p[at + 3] == code;
}

// Like find_code, but a code in the last four bytes counts too: stripping must not leave
// a packet behind because its start code ends the span.
std::uint32_t find_code_to_end(const std::uint8_t* p, std::uint32_t length, std::uint8_t code, std::uint32_t from) {
  // Accepts i == length - 4, the last place four bytes fit; the length test keeps the unsigned
  // subtraction from wrapping.
  for (std::uint32_t i = from; length >= 4 && i <= length - 4; ++i) {
    if (code_at(p, i, code)) return i;
  }
  return kNotFound;
}

int strip_stream(std::uint8_t* buffer, std::uint32_t& length, std::uint8_t code) {
  // Scanning reads this copy, so output written over buffer cannot disturb later matches.
  std::vector<std::uint8_t> copy(buffer, buffer + length);
  const std::uint32_t n = length;
  std::uint32_t out = 0;
  std::uint32_t at = 0;
  // With a packet at 100 and the next pack at 150, the bytes before 100 are kept and scanning
  // resumes at 150.
  while (at < n) {
    const std::uint32_t packet = find_code_to_end(copy.data(), n, code, at);
    if (packet == kNotFound) {
      std::memcpy(buffer + out, copy.data() + at, n - at);
      out += n - at;
      break;
    }
    std::memcpy(buffer + out, copy.data() + at, packet - at);
    out += packet - at;
    const std::uint32_t pack = find_code_to_end(copy.data(), n, kPackCode, packet + 4);
    if (pack == kNotFound) break;
    at = pack;
  }
  length = out;
  return 1;
}

}  // namespace

std::uint32_t find_code(const std::uint8_t* p, std::uint32_t length, std::uint8_t code, std::uint32_t from) {
  // Stops below length - 4, so a code in the final four bytes is not found.
  for (std::uint32_t i = from; length > 4 && i < length - 4; ++i) {
    if (code_at(p, i, code)) return i;
  }
  return kNotFound;
}

int picture_type(const std::uint8_t* p, std::uint32_t length, std::uint32_t at) {
  if (at >= length || length - at <= 5) return 0;
  return (p[at + 5] & 0x38) >> 3;
}

std::uint32_t find_code_back(const std::uint8_t* p, std::uint32_t end, std::uint32_t count, std::uint8_t code) {
  // Distance 4 puts the code's last byte at end - 1; distance never exceeds end, so end - distance
  // stays in range.
  for (std::uint32_t distance = 4; distance <= count && distance <= end; ++distance) {
    if (code_at(p, end - distance, code)) return distance;
  }
  return kNotFound;
}

std::uint32_t find_i_picture_back(const std::uint8_t* p, std::uint32_t length, std::uint32_t end, std::uint32_t count) {
  if (end > length) return kNotFound;
  for (std::uint32_t distance = 4; distance <= count && distance <= end; ++distance) {
    const std::uint32_t at = end - distance;
    if (code_at(p, at, kPictureCode) && picture_type(p, length, at) == kIPicture) return distance;
  }
  return kNotFound;
}

int StripAudioPackets(std::uint8_t* buffer, std::uint32_t& length) { return strip_stream(buffer, length, kAudioCode); }

int StripPaddingPackets(std::uint8_t* buffer, std::uint32_t& length) {
  return strip_stream(buffer, length, kPaddingCode);
}

}  // namespace zelfread
