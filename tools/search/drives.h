#pragma once
// Drives are the mount points of real file systems (block devices and network shares),
// read from the mount table (QBX_MOUNTINFO may name another); removable ones are told by
// sysfs (QBX_SYSFS may name another root than /sys).
#include <string>
#include <unordered_map>
#include <vector>

namespace qbx::search {

enum class DriveType {
  NoRootDir = 1,  // a pseudo file system (proc, tmpfs, overlay...): never entered
  Removable = 2,
  Fixed = 3,
  Remote = 4,
};

// Every mount point of the table with its type; "/" is always a fixed drive.
class DriveTable {
 public:
  static DriveTable Read();
  // The type of the mount whose point path is exactly, or nullptr when path is none.
  const DriveType* MountAt(const std::string& path) const;
  // The type of the drive holding path.
  DriveType TypeOf(const std::string& path) const;
  // Drive roots in table order, "/" first.
  const std::vector<std::string>& roots() const { return roots_; }

 private:
  std::unordered_map<std::string, DriveType> mounts_;
  std::vector<std::string> roots_;
};

// The drive roots to search: all, or the fixed drives only. Always 1.
int ListSearchDrives(std::vector<std::string>& drives, bool fixed_only);

}  // namespace qbx::search
