/*
 * Converts between local paths and network-share paths of the form "//SERVER/share/rest", using
 * the platform share lookup, the computer name, this machine's share names and the mounted network
 * drives. ParsePath does the work. A path starting with "//" is split into server and share part,
 * and its share is resolved to a local folder through GetLocalPathOfShare. Any other path is first
 * tried as lying on a mounted drive and reparsed in UNC form, then matched against each of this
 * machine's shares, themselves parsed the same way. GetUncPath rebuilds the string from
 * ParsePath's parts.
 */
#include "uiengine/netshare/netshare.h"

#include "platform/share/mount_table.h"
#include "platform/share/shares.h"

namespace qbx::netshare {
namespace {

constexpr std::size_t kMaxName = 255;  // server and share names are cut as the lookup's buffers did

// Strips spaces, tabs, carriage returns and line feeds from both ends.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// Joins what lies below a folder to the folder's UNC form with one slash. Built with
// push_back/append: GCC 12 at -O3 misreads `"/" + std::string(rest)` as an overlapping copy.
void append_below(std::string& out, std::string_view below) {
  while (!below.empty() && below.front() == '/') below.remove_prefix(1);
  // An empty or all-slash remainder adds nothing, so "/srv/music" gives "Music" with no trailing
  // slash.
  if (below.empty()) return;
  out.push_back('/');
  out.append(below);
}

}  // namespace

int GetLocalPathOfShare(const char* server, std::string_view share, std::string& out) {
  std::string_view srv = server ? std::string_view(server) : std::string_view{};
  share::ShareInfo info = share::lookup_share(srv.substr(0, kMaxName), share.substr(0, kMaxName));
  switch (info.status) {
    case share::LookupStatus::Found:
      out = info.local_path;
      return 1;
    // A denied lookup still counts as done, but with no folder to give.
    case share::LookupStatus::AccessDenied:
      out.clear();
      return 1;
    default:
      return 0;
  }
}

int ParsePath(std::string_view path, std::string& server, std::string& share_path,
              std::string& local_path) {
  path = trim(path);
  std::string computer = share::computer_name();
  // Without a computer name even a UNC path cannot be parsed.
  if (computer.empty()) return -1;
  if (path.substr(0, 2) == "//") {
    std::string_view rest = path.substr(2);
    std::size_t slash = rest.find('/');
    // Rejects "//server", which has no share part, and "///x", which has an empty server.
    if (slash == std::string_view::npos || slash == 0) return -1;
    server.assign(rest.substr(0, slash));
    share_path.assign(rest.substr(slash + 1));
    std::string_view share_rel = share_path;
    std::size_t cut = share_rel.find('/');
    std::string share_name(share_rel.substr(0, cut));
    std::string local;
    if (!GetLocalPathOfShare(server.c_str(), share_name, local)) return -1;
    // An empty folder, such as a share where access was denied, stays empty and gets no trailing
    // slash.
    if (!local.empty()) {
      if (local.back() != '/') local.push_back('/');
      if (cut != std::string_view::npos) local.append(share_rel.substr(cut + 1));
    }
    local_path = std::move(local);
    return 0;
  }
  std::string unc;
  if (MappedDriveToUnc(path, unc)) return ParsePath(unc, server, share_path, local_path);
  local_path.assign(path);
  server = computer;
  share_path.clear();
  std::vector<std::string> shares;
  ListOwnShares(shares);
  for (const std::string& share_unc : shares) {
    std::string s_server, s_rel, s_local;
    if (ParsePath(share_unc, s_server, s_rel, s_local) != 0) continue;
    // A share whose folder is unknown covers nothing.
    if (s_local.empty()) continue;
    std::string folder = s_local;
    // A trailing slash is dropped, except on "/", so "/srv/music/inner/" is compared as
    // "/srv/music/inner".
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (!share::path_is_under(path, folder)) continue;
    share_path = s_rel;
    append_below(share_path, path.substr(std::min(folder.size(), path.size())));
    // The first share in list order that covers the path wins.
    break;
  }
  // Success even when no share covers the path; share_path is then empty, which GetUncPath treats
  // as failure.
  return 0;
}

int GetUncPath(std::string_view path, std::string& out) {
  std::string server, share_path, local;
  if (ParsePath(path, server, share_path, local) == 0 && !share_path.empty()) {
    out = "//" + server + "/" + share_path;
    return 0;
  }
  out.clear();
  return -1;
}

int MappedDriveToUnc(std::string_view path, std::string& out) {
  for (const share::MappedDrive& d : share::mapped_drives()) {
    if (!share::path_is_under(path, d.local)) continue;
    out = d.remote;
    append_below(out, path.substr(std::min(d.local.size(), path.size())));
    return 1;
  }
  return 0;
}

int ListOwnShares(std::vector<std::string>& out) {
  std::string computer = share::computer_name();
  auto names = share::own_share_names();
  if (computer.empty() || !names) return 0;
  for (const std::string& name : *names) out.push_back("//" + computer + "/" + name);
  return 1;
}

}  // namespace qbx::netshare
