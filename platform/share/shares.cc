/*
 * Maps "//server/share/rest" paths onto folders of this machine. A server that is empty or equals
 * computer_name() is this machine, and its shares come from the parsed smb.conf. Any other server
 * counts only when one of its shares is mounted here as a cifs or smb3 file system, as listed in
 * the mount table. Each call reads smb.conf or the mount table again, so nothing is kept between
 * calls. unc_to_local splits the path with split_unc, refuses dot components, then joins the rest
 * onto the share's folder or the mount point.
 */
#include "platform/share/shares.h"

#include <unistd.h>

#include <algorithm>

#include "platform/base/text.h"
#include "platform/share/mount_table.h"
#include "platform/share/smb_conf.h"

namespace qbx::share {
namespace {

// Upper-cases only ASCII a-z; every other byte, including UTF-8 ones, passes through unchanged.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Compares against the already truncated name, ignoring case, so "mediapc-with-a-" matches a
// configured name that computer_name() cut to 15 characters.
bool is_ours(std::string_view server) {
  return server.empty() || base::ci_equal(server, computer_name());
}

// "//server/share[/rest]" split; false when it is not of that form.
bool split_unc(std::string_view unc, std::string_view& server, std::string_view& share,
               std::string_view& rest) {
  // Worked cases: "///x" fails because the server part is empty, "//srv" fails for lack of a slash
  // after the server, and "//a/b" gives server a, share b and an empty rest.
  if (unc.size() < 3 || unc.substr(0, 2) != "//") return false;
  unc.remove_prefix(2);
  std::size_t s = unc.find('/');
  if (s == std::string_view::npos || s == 0) return false;
  server = unc.substr(0, s);
  unc.remove_prefix(s + 1);
  std::size_t r = unc.find('/');
  share = unc.substr(0, r);
  rest = r == std::string_view::npos ? std::string_view{} : unc.substr(r + 1);
  return !share.empty();
}

bool has_dot_component(std::string_view rest) {
  while (!rest.empty()) {
    std::size_t s = rest.find('/');
    std::string_view c = rest.substr(0, s);
    if (c == "." || c == "..") return true;
    if (s == std::string_view::npos) break;
    rest.remove_prefix(s + 1);
  }
  return false;
}

// Leading slashes of rest are dropped, so the joint never holds "//". An empty rest returns folder
// unchanged, which is why "/srv/music/" keeps its trailing slash.
std::string join(std::string folder, std::string_view rest) {
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  if (rest.empty()) return folder;
  if (folder.empty() || folder.back() != '/') folder.push_back('/');
  folder.append(rest);
  return folder;
}

}  // namespace

std::string computer_name() {
  std::string name;
  if (auto conf = read_smb_conf()) name = conf->netbios_name;
  if (name.empty()) {
    char host[256] = {};
    // One byte less than the zeroed buffer is passed, so the last byte stays NUL even for a name
    // that fills it.
    if (::gethostname(host, sizeof host - 1) == 0) name = host;
    // Only the host name is cut at its first dot; a netbios name from smb.conf is kept whole.
    name = name.substr(0, name.find('.'));
  }
  name = upper(name);
  if (name.size() > kMaxComputerName) name.resize(kMaxComputerName);
  return name;
}

ShareInfo lookup_share(std::string_view server, std::string_view share) {
  ShareInfo info;
  if (is_ours(server)) {
    auto conf = read_smb_conf();
    // An unreadable smb.conf answers NotFound, as does a name that is not in it; the first
    // case-insensitive match wins.
    if (!conf) return info;
    for (const SmbShare& s : conf->shares) {
      if (base::ci_equal(s.name, share)) {
        info.status = LookupStatus::Found;
        info.local_path = s.path;
        return info;
      }
    }
    return info;
  }
  // Another computer's share is only recognised, never resolved: a mount of it answers
  // AccessDenied with no local path.
  for (const MappedDrive& d : mapped_drives()) {
    std::string_view srv, shr, rest;
    if (split_unc(d.remote, srv, shr, rest) && base::ci_equal(srv, server) && base::ci_equal(shr, share)) {
      info.status = LookupStatus::AccessDenied;
      return info;
    }
  }
  return info;
}

std::vector<std::string> own_share_names() {
  std::vector<std::string> names;
  if (auto conf = read_smb_conf()) {
    for (const SmbShare& s : conf->shares) {
      if (s.browseable) names.push_back(s.name);
    }
  }
  return names;
}

std::vector<MappedDrive> mapped_drives() {
  std::vector<MappedDrive> drives;
  for (const MountEntry& e : read_mount_table()) {
    if (e.fs_type != "cifs" && e.fs_type != "smb3") continue;
    std::string remote = e.source;
    std::replace(remote.begin(), remote.end(), '\\', '/');
    while (remote.size() > 2 && remote.back() == '/') remote.pop_back();
    drives.push_back(MappedDrive{e.mount_point, remote});
  }
  // Innermost first: a mount inside another mount wins.
  std::stable_sort(drives.begin(), drives.end(), [](const MappedDrive& a, const MappedDrive& b) {
    // Longer mount point first, and equal lengths keep table order; /mnt/nas/deep sorts ahead of
    // /mnt/nas, so unc_to_local tries the inner mount first.
    return a.local.size() > b.local.size();
  });
  return drives;
}

std::optional<std::string> unc_to_local(std::string_view unc) {
  std::string_view server, share, rest;
  if (!split_unc(unc, server, share, rest) || has_dot_component(rest)) return std::nullopt;
  if (is_ours(server)) {
    // An empty server is passed because the server was already matched to this machine.
    ShareInfo info = lookup_share({}, share);
    if (info.status != LookupStatus::Found || info.local_path.empty()) return std::nullopt;
    return join(info.local_path, rest);
  }
  for (const MappedDrive& d : mapped_drives()) {
    std::string_view srv, shr, sub;
    if (!split_unc(d.remote, srv, shr, sub)) continue;
    if (!base::ci_equal(srv, server) || !base::ci_equal(shr, share)) continue;
    // A mount of a folder below the share holds only what lies below that folder.
    if (sub.empty()) return join(d.local, rest);
    // Example: the mount /mnt/nas/deep of "//nas/media/sub/dir" and rest "sub/dir/y.mpg" give
    // "/y.mpg", hence "/mnt/nas/deep/y.mpg". Requiring "/" or the end after sub keeps
    // "sub/directory" from matching "sub/dir".
    if (rest.size() >= sub.size() && base::ci_equal(rest.substr(0, sub.size()), sub) &&
        (rest.size() == sub.size() || rest[sub.size()] == '/')) {
      return join(d.local, rest.substr(sub.size()));
    }
  }
  return std::nullopt;
}

}  // namespace qbx::share
