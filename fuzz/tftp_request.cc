// A TFTP request is the first thing any host on the network sends the loader: the parser
// and the name checks must take any bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "server/tftp/netascii.h"
#include "server/tftp/tftp_limits.h"
#include "server/tftp/tftp_request.h"
#include "server/tftp/virtual_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelsms::tftp;
  std::span<const std::uint8_t> in(data, size);
  if (auto r = parse_request(in)) {
    find_mode(r->mode);
    if (auto b = requested_block_size(*r); b && (*b < kMinBlockSize || *b > kMaxBlockSize)) __builtin_trap();
    int access = name_access(r->name, "/srv/qbx/");
    if (access == 0 && has_parent_component(r->name)) __builtin_trap();
    if (virtual_kind(r->name) == VirtualKind::kVersion) version_image_name(r->name);
    if (auto p = join_path("/srv/qbx/", r->name); p && p->size() >= kMaxPath) __builtin_trap();
    if (in_work_folders(r->name, "/srv/qbx") && r->name.rfind("/srv/qbx/", 0) != 0) __builtin_trap();
  }
  version_records(in);

  // Both directions of netascii on the same bytes, in small blocks.
  NetasciiDecoder dec;
  std::vector<std::uint8_t> out(size + 1);
  dec.convert(in, out.data());
  dec.finish(out.data());
  NetasciiEncoder enc;
  std::uint8_t block[8];
  std::size_t at = 0;
  while (at < size || enc.owes()) {
    std::size_t used = 0;
    std::size_t n = enc.convert(in.subspan(at), &used, block);
    if (n == 0 && used == 0) __builtin_trap();
    at += used;
  }
  return 0;
}
