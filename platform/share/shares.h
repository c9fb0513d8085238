#pragma once
// This PC's shares and the network drives mounted here, in place of the network-share
// and mapped-drive functions of Windows.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qbx::share {

enum class LookupStatus { Found, AccessDenied, NotFound };

struct ShareInfo {
  LookupStatus status = LookupStatus::NotFound;
  std::string local_path;  // Found only; may be empty
};

struct MappedDrive {
  std::string local;   // mount point
  std::string remote;  // "//server/share[/folder]"
};

constexpr std::size_t kMaxComputerName = 15;

// netbios name of smb.conf, else the host name's first label; upper case, at most 15.
std::string computer_name();
// server empty, or this computer's name: our disk share; another computer's share that
// is mounted here answers AccessDenied (its local folder is not ours to know).
ShareInfo lookup_share(std::string_view server, std::string_view share);
// Our browseable disk shares, in file order; nullopt when smb.conf cannot be read.
std::optional<std::vector<std::string>> own_share_names();
// cifs and smb3 mounts, innermost first.
std::vector<MappedDrive> mapped_drives();
// The local path of "//server/share/rest" when the share is ours or mounted here; a
// rest with "." or ".." components is refused.
std::optional<std::string> unc_to_local(std::string_view unc);

}  // namespace qbx::share
