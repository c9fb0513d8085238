// The socket hand-over record as a host reads it: any 372 bytes decode, and what decodes
// encodes back to the same fields. Shorter inputs are padded with zeros.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "platform/net/handover_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qbx::net::handover;
  Bytes input{};
  std::memcpy(input.data(), data, size < kRecordSize ? size : kRecordSize);
  Record r = decode(input);
  if (r.protocol_name.size() >= kProtocolNameSize) std::abort();
  auto bytes = encode(r);
  if (!bytes) std::abort();
  Record again = decode(bytes.value());
  if (again.address_family != r.address_family || again.socket_type != r.socket_type ||
      again.protocol != r.protocol || again.target_process != r.target_process ||
      again.protocol_name != r.protocol_name) {
    std::abort();
  }
  return 0;
}
