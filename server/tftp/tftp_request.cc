/*
 * Splits an RRQ or WRQ datagram into name, mode and options, then judges what the name may reach.
 * parse_request yields the fields; find_mode and requested_block_size read them. name_access,
 * in_work_folders and virtual_kind decide whether and how a name is served. join_path builds the
 * final path within kMaxPath.
 */
#include "server/tftp/tftp_request.h"

#include <algorithm>

#include "platform/base/text.h"
#include "server/tftp/tftp_limits.h"
#include "server/tftp/tftp_packet.h"

namespace zelsms::tftp {
namespace {

// ASCII letters only, independent of the locale.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool ends_with_ci(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && qbx::base::ci_equal(text.substr(text.size() - suffix.size()), suffix);
}

constexpr std::string_view kVersionSuffix = ".ver";
constexpr std::string_view kNameImageSuffix = ".name";

}  // namespace

std::optional<TftpRequest> parse_request(std::span<const std::uint8_t> datagram) {
  std::uint16_t op = opcode_of(datagram);
  if (op != kOpRrq && op != kOpWrq) return std::nullopt;
  TftpRequest r;
  r.opcode = op;
  std::size_t at = off::kRequestText;
  // The next zero-terminated text; false when the datagram has ended.
  auto next = [&](std::string* field) {
    if (at >= datagram.size()) return false;
    const auto* begin = datagram.data() + at;
    const auto* end = std::find(begin, datagram.data() + datagram.size(), std::uint8_t{0});
    field->assign(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
    at += field->size() + 1;
    return true;
  };
  // Options are read only when name and mode were both present; a missing mode stays empty and
  // find_mode rejects it.
  if (next(&r.name) && next(&r.mode)) {
    // Clients order their options freely (curl asks "tsize" before "blksize").
    TftpOption option;
    while (next(&option.name)) {
      // An option name at the very end of the datagram gets an empty value, because next() leaves
      // the field untouched when it returns false.
      option.value.clear();
      next(&option.value);
      option.name = lower(std::move(option.name));
      r.options.push_back(std::move(option));
      option = {};
    }
  }
  r.mode = lower(std::move(r.mode));
  return r;
}

std::optional<TransferMode> find_mode(std::string_view mode) {
  if (mode == kModeNetascii) return TransferMode::kNetascii;
  if (mode == kModeOctet) return TransferMode::kOctet;
  return std::nullopt;
}

std::optional<unsigned> requested_block_size(const TftpRequest& request) {
  auto it = std::find_if(request.options.begin(), request.options.end(),
                         [](const TftpOption& o) { return o.name == kOptionBlksize; });
  if (it == request.options.end()) return std::nullopt;
  const std::string& v = it->value;
  // More digits than any value in range could need is out of range already.
  if (v.empty() || v.size() > 6) return std::nullopt;
  unsigned n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  // "4" or "65465" falls back to 512-byte blocks.
  if (n < kMinBlockSize || n > kMaxBlockSize) return std::nullopt;
  return n;
}

// "a/../b" and "..\x" are true; "..." and "a..b" are not, and empty parts such as "a//b" are
// harmless.
bool has_parent_component(std::string_view name) {
  std::size_t start = 0;
  for (;;) {
    std::size_t sep = name.find_first_of("/\\", start);
    std::string_view part = name.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    if (part == "..") return true;
    if (sep == std::string_view::npos) return false;
    start = sep + 1;
  }
}

int name_access(std::string_view name, std::string_view folder) {
  if (has_parent_component(name)) return kErrAccess;
  // With folder "/srv/qbx/", "/srv/qbx/a" passes and "/etc/x" is refused; relative names pass this
  // check.
  if (!name.empty() && name.front() == '/') {
    // The folder must end in "/", or "/srv/qbx" would also let "/srv/qbxother/..." pass.
    if (folder.empty() || folder.back() != '/' || name.substr(0, folder.size()) != folder) return kErrAccess;
  }
  return 0;
}

bool in_work_folders(std::string_view resolved, std::string_view root) {
  constexpr std::string_view kWorkFolders = "Users";
  // Root "/" becomes empty so that "/Users/x" is compared from its first "/".
  if (root == "/") root = {};
  // At least one character must follow root and its "/": with root "/srv", "/srv" and "/srv/" are
  // false, while "/srv/users/a" is true because "users" matches "Users" in any case.
  if (resolved.size() <= root.size() + 1 || resolved.substr(0, root.size()) != root || resolved[root.size()] != '/')
    return false;
  std::string_view below = resolved.substr(root.size() + 1);
  return qbx::base::ci_equal(below.substr(0, below.find('/')), kWorkFolders);
}

VirtualKind virtual_kind(std::string_view name) {
  // A name holding "/", "\" or ":" is never virtual, so a virtual name can only mean a file in the
  // allowed folder.
  if (name.find_first_of("/\\:") != std::string_view::npos) return VirtualKind::kNone;
  if (ends_with_ci(name, kVersionSuffix)) return VirtualKind::kVersion;
  if (ends_with_ci(name, kNameImageSuffix)) return VirtualKind::kNameImage;
  return VirtualKind::kNone;
}

std::string_view version_image_name(std::string_view name) {
  // A name shorter than four characters gives an empty view instead of underflowing.
  return name.substr(0, name.size() >= kVersionSuffix.size() ? name.size() - kVersionSuffix.size() : 0);
}

std::optional<std::string> join_path(std::string_view folder, std::string_view name) {
  // The +1 counts the terminator: a 250-byte folder and a 10-byte name make 261 > 260 and are
  // refused.
  if (folder.size() + name.size() + 1 > kMaxPath) return std::nullopt;
  std::string path;
  path.reserve(folder.size() + name.size());
  path.append(folder).append(name);
  return path;
}

}  // namespace zelsms::tftp
