/*
 * The encoder writes CR LF for each LF and CR NUL for each CR, carrying an unfitted second byte
 * into the next call; the decoder holds each CR until the next byte shows which pair it began.
 */
#include "server/tftp/netascii.h"

namespace zelsms::tftp {
namespace {
constexpr std::uint8_t kCr = '\r';
constexpr std::uint8_t kLf = '\n';
}  // namespace

std::size_t NetasciiEncoder::convert(std::span<const std::uint8_t> in, std::size_t* consumed,
                                     std::span<std::uint8_t> out) {
  std::size_t o = 0, i = 0;
  if (owed_ >= 0 && o < out.size()) {
    out[o++] = static_cast<std::uint8_t>(owed_);
    owed_ = -1;
  }
  while (o < out.size() && i < in.size()) {
    std::uint8_t c = in[i++];
    if (c == kLf || c == kCr) {
      out[o++] = kCr;
      std::uint8_t second = c == kLf ? kLf : 0;
      if (o < out.size()) {
        out[o++] = second;
      } else {
        // E.g. one byte of room and input LF: CR is written, LF is owed, and *consumed is 1.
        owed_ = second;
      }
    } else {
      out[o++] = c;
    }
  }
  *consumed = i;
  return o;
}

std::size_t NetasciiDecoder::convert(std::span<const std::uint8_t> in, std::uint8_t* out) {
  std::size_t o = 0;
  for (std::uint8_t c : in) {
    if (held_cr_) {
      held_cr_ = false;
      if (c == kLf) {
        out[o++] = kLf;
        continue;
      }
      out[o++] = kCr;
      // CR NUL decodes to CR; CR with any other byte keeps that byte, which is then handled below.
      if (c == 0) continue;
    }
    if (c == kCr) {
      held_cr_ = true;
    } else {
      out[o++] = c;
    }
  }
  return o;
}

std::size_t NetasciiDecoder::finish(std::uint8_t* out) {
  if (!held_cr_) return 0;
  held_cr_ = false;
  out[0] = kCr;
  return 1;
}

}  // namespace zelsms::tftp
