#pragma once
// netascii (RFC 764 line ends, as RFC 1350 uses them): on the wire a line feed is CR LF
// and a lone carriage return is CR NUL. A block boundary may fall inside either pair, so
// both directions keep the half they could not finish.
#include <cstddef>
#include <cstdint>
#include <span>

namespace zelsms::tftp {

// Local bytes to netascii, for sending.
class NetasciiEncoder {
 public:
  // Converts from `in` into `out` until one of them is used up. Returns the bytes written;
  // *consumed gets the bytes of `in` taken. A pair that does not fit leaves its second byte
  // owed to the next call.
  std::size_t convert(std::span<const std::uint8_t> in, std::size_t* consumed, std::span<std::uint8_t> out);
  // True while the second byte of a pair is still owed.
  bool owes() const { return owed_ >= 0; }

 private:
  int owed_ = -1;
};

// netascii to local bytes, for receiving.
class NetasciiDecoder {
 public:
  // Converts one block into `out`, which has room for in.size() + 1 bytes (a CR held from
  // the previous block may come out first). Returns the bytes written.
  std::size_t convert(std::span<const std::uint8_t> in, std::uint8_t* out);
  // At the end of the data: a CR still held comes out as it is. Returns 0 or 1.
  std::size_t finish(std::uint8_t* out);

 private:
  bool held_cr_ = false;
};

}  // namespace zelsms::tftp
