// The registration, ID and name-image requests come from anyone on the network. The first
// byte picks the format; its top bit keeps the datagram's length as it is, otherwise the
// rest is fitted to the format's own length so the checks behind the length are reached.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "server/regsvc/bootp_record.h"
#include "server/regsvc/name_record.h"
#include "server/regsvc/reg_record.h"
#include "server/regsvc/regsvc_limits.h"

using namespace zelsms;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::uint8_t pick = data[0];
  std::vector<std::uint8_t> d(data + 1, data + size);
  std::size_t want[] = {reg::kSize, bootp::kSize, bootp::kSizeOnServerPort, nameimg::kRequestSize};
  std::size_t kind = pick % 4;
  if ((pick & 0x80) == 0) d.resize(want[kind]);

  switch (kind) {
    case 0:
      if (auto r = reg::parse_request(d)) {
        reg::Reply reply;
        reply.mac = r->mac;
        if (reg::build_reply(reply).size() != reg::kSize) __builtin_trap();
      }
      break;
    case 1:
    case 2:
      if (auto r = bootp::parse_request(d, want[kind])) {
        auto reply = bootp::build_reply(d, r->ciaddr, 0, "dongle.bin");
        if (reply.size() != d.size()) __builtin_trap();
      }
      break;
    default:
      if (auto r = nameimg::parse_request(d)) {
        std::vector<std::uint8_t> image(nameimg::answerable(*r) ? r->size : 0, 0x10);
        auto reply = nameimg::build_reply(*r, 0x0100007F, 1, image);
        // An answer never carries more than the picture asked for: no padding to amplify.
        if (nameimg::answerable(*r) ? reply.size() != nameimg::kReplyHeaderSize + r->size ||
                                          reply.size() > regsvc_limits::kMaxDatagram ||
                                          r->size > nameimg::picture_size(r->width, r->height)
                                    : !reply.empty()) {
          __builtin_trap();
        }
      }
  }
  return 0;
}
