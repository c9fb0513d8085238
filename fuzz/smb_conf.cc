// smb.conf and the mount table are read as they are found; neither may upset the reader.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/share/mount_table.h"
#include "platform/share/smb_conf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Every include reads the same text again, up to the depth limit.
  auto reader = [&](const std::string&) -> std::optional<std::string> { return std::string(text); };
  qbx::share::SmbConf conf = qbx::share::parse_smb_conf(text, reader);
  for (const auto& s : conf.shares) {
    if (s.name.empty() || s.name.back() == '$') __builtin_trap();
  }
  auto table = qbx::share::parse_mountinfo(text);
  for (const auto& e : table) {
    if (e.mount_point.empty() || e.mount_point[0] != '/') __builtin_trap();
  }
  qbx::share::mount_point_of(text, table);
  return 0;
}
