/*
 * Builds the ERROR and option-acknowledgement packets and gives the text for each error code.
 * Codes below 100 index the RFC 1350 texts; codes from 100 up carry the runtime's strerror text
 * for code minus 100 and travel as code 0.
 */
#include "server/tftp/tftp_packet.h"

#include <cstring>
#include <string>

namespace zelsms::tftp {
namespace {

constexpr const char* kErrorTexts[] = {
    "Undefined error code",
    "File not found",
    "Access violation",
    "Disk full or allocation exceeded",
    "Illegal TFTP operation",
    "Unknown transfer ID",
    "File already exists",
    "No such user",
};

}  // namespace

const char* error_text(int code) {
  // 100 + ENOSPC gives strerror(ENOSPC).
  if (code >= kErrFileSystem) return std::strerror(code - kErrFileSystem);
  // A negative or unknown protocol code falls back to "Undefined error code".
  if (code < 0 || code >= static_cast<int>(std::size(kErrorTexts))) return kErrorTexts[0];
  return kErrorTexts[code];
}

std::vector<std::uint8_t> error_packet(int code) {
  const char* text = error_text(code);
  std::size_t len = std::strlen(text);
  // Zero-filled, so the text's terminating 0 is already in place after the memcpy.
  std::vector<std::uint8_t> p(kErrorHeaderSize + len + 1, 0);
  put_be16(p, off::kOpcode, kOpError);
  put_be16(p, off::kErrorCode, static_cast<std::uint16_t>(code >= kErrFileSystem ? kErrUndefined : code));
  std::memcpy(p.data() + off::kErrorText, text, len);
  return p;
}

std::vector<std::uint8_t> oack_packet(unsigned block_size) {
  const std::string digits = std::to_string(block_size);
  // 4 + 7 + 1 = 12: the digits follow "blksize" and its 0; a size of 1428 makes a 17-byte packet.
  const std::size_t digits_at = off::kOackOption + kOptionBlksize.size() + 1;
  // Sized once, each text followed by its 0.
  std::vector<std::uint8_t> p(digits_at + digits.size() + 1, 0);
  put_be16(p, off::kOpcode, kOpOack);
  put_be16(p, off::kOackZero, 0);
  std::memcpy(p.data() + off::kOackOption, kOptionBlksize.data(), kOptionBlksize.size());
  std::memcpy(p.data() + digits_at, digits.data(), digits.size());
  return p;
}

}  // namespace zelsms::tftp
