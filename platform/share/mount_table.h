#pragma once
// The mount table (/proc/self/mountinfo, or the file QBX_MOUNTINFO names): drive roots
// are mount points, network drives are the cifs/smb3 mounts.
#include <string>
#include <string_view>
#include <vector>

namespace qbx::share {

struct MountEntry {
  std::string mount_point;  // unescaped, no trailing "/" except for "/"
  std::string fs_type;
  std::string source;       // for cifs: "//server/share[/folder]"
  std::string device;       // "major:minor"
  std::string root = "/";   // the folder of the file system mounted there ("/": all of it)
};

// Lines that do not parse are skipped.
std::vector<MountEntry> parse_mountinfo(std::string_view text);
std::vector<MountEntry> read_mount_table();
// True when path is base or lies below it ("/" boundary).
bool path_is_under(std::string_view path, std::string_view base);
// The innermost mount point holding path, ending in "/" ("/" when none matches).
std::string mount_point_of(std::string_view path, const std::vector<MountEntry>& table);

// The drive roots: "/" first, then the mount points of real file systems (block
// devices and network shares) that are folders, in table order, each once. Pseudo file
// systems (proc, nsfs, tmpfs...) are none, and neither is a folder bound from a file system
// that is mounted whole elsewhere (as "ip netns" binds /run/netns).
std::vector<std::string> drive_roots();
std::vector<std::string> drive_roots(const std::vector<MountEntry>& table);
}  // namespace qbx::share
