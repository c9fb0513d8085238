#pragma once
// TFTP packets (RFC 1350) as the box speaks them, with the block-size option (RFC 2348).
// Every 16-bit field is big-endian. The box's option acknowledgement has a 16-bit 0 between
// its opcode and the option name, where RFC 2347 puts the name right after the opcode:
// the box expects exactly that layout.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/base/byte_order.h"

namespace zelsms::tftp {

enum Opcode : std::uint16_t {
  kOpRrq = 1,
  kOpWrq = 2,
  kOpData = 3,
  kOpAck = 4,
  kOpError = 5,
  kOpOack = 6,
};

// Field offsets of each packet.
namespace off {
constexpr std::size_t kOpcode = 0;       // all packets
constexpr std::size_t kRequestText = 2;  // RRQ, WRQ: name 0 mode 0 [option 0 value 0]
constexpr std::size_t kBlock = 2;        // DATA, ACK
constexpr std::size_t kPayload = 4;      // DATA
constexpr std::size_t kErrorCode = 2;    // ERROR
constexpr std::size_t kErrorText = 4;    // ERROR: text 0
constexpr std::size_t kOackZero = 2;     // OACK: the 16-bit 0 of the box's layout
constexpr std::size_t kOackOption = 4;   // OACK: "blksize" 0 digits 0
}  // namespace off

constexpr std::size_t kOpcodeSize = 2;
constexpr std::size_t kDataHeaderSize = 4;
constexpr std::size_t kAckSize = 4;
constexpr std::size_t kErrorHeaderSize = 4;
static_assert(off::kPayload == kDataHeaderSize && off::kBlock + 2 == kAckSize);

constexpr std::string_view kOptionBlksize = "blksize";
constexpr std::string_view kModeNetascii = "netascii";
constexpr std::string_view kModeOctet = "octet";

// ERROR codes.
enum ErrorCode : int {
  kErrUndefined = 0,
  kErrNotFound = 1,
  kErrAccess = 2,
  kErrDiskFull = 3,
  kErrIllegal = 4,
  kErrUnknownTid = 5,
  kErrExists = 6,
  kErrNoUser = 7,
};
// A failure of the file system is 100 + errno inside the server; on the wire it is code 0
// with the runtime's text for that errno.
constexpr int kErrFileSystem = 100;

inline std::uint16_t get_be16(std::span<const std::uint8_t> p, std::size_t at) {
  return qbx::base::get_be16(p.subspan(at, 2).data());
}
inline void put_be16(std::span<std::uint8_t> p, std::size_t at, std::uint16_t v) {
  qbx::base::put_be16(p.subspan(at, 2).data(), v);
}

// The opcode of a datagram; 0 when it is shorter than an opcode.
inline std::uint16_t opcode_of(std::span<const std::uint8_t> p) {
  return p.size() < kOpcodeSize ? 0 : get_be16(p, off::kOpcode);
}

// DATA header for a block whose payload already sits at out[kPayload]; the packet size.
inline std::size_t put_data_header(std::span<std::uint8_t> out, std::uint16_t block, std::size_t payload) {
  put_be16(out, off::kOpcode, kOpData);
  put_be16(out, off::kBlock, block);
  return kDataHeaderSize + payload;
}
inline void put_ack(std::span<std::uint8_t, kAckSize> out, std::uint16_t block) {
  put_be16(out, off::kOpcode, kOpAck);
  put_be16(out, off::kBlock, block);
}

// The text of an ERROR code (codes of 100 and more: the runtime's text for code - 100).
const char* error_text(int code);
// The ERROR packet for a code of ours (100 + errno travels as code 0).
std::vector<std::uint8_t> error_packet(int code);
// The box's option acknowledgement: opcode 6, 0, "blksize", 0, the size in decimal, 0.
std::vector<std::uint8_t> oack_packet(unsigned block_size);

}  // namespace zelsms::tftp
