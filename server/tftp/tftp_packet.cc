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
  if (code >= kErrFileSystem) return std::strerror(code - kErrFileSystem);
  if (code < 0 || code >= static_cast<int>(std::size(kErrorTexts))) return kErrorTexts[0];
  return kErrorTexts[code];
}

std::vector<std::uint8_t> error_packet(int code) {
  const char* text = error_text(code);
  std::size_t len = std::strlen(text);
  std::vector<std::uint8_t> p(kErrorHeaderSize + len + 1, 0);
  put_be16(p, off::kOpcode, kOpError);
  put_be16(p, off::kErrorCode, static_cast<std::uint16_t>(code >= kErrFileSystem ? kErrUndefined : code));
  std::memcpy(p.data() + off::kErrorText, text, len);
  return p;
}

std::vector<std::uint8_t> oack_packet(unsigned block_size) {
  std::string digits = std::to_string(block_size);
  std::vector<std::uint8_t> p(off::kOackOption, 0);
  put_be16(p, off::kOpcode, kOpOack);
  put_be16(p, off::kOackZero, 0);
  p.insert(p.end(), kOptionBlksize.begin(), kOptionBlksize.end());
  p.push_back(0);
  p.insert(p.end(), digits.begin(), digits.end());
  p.push_back(0);
  return p;
}

}  // namespace zelsms::tftp
