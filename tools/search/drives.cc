/*
 * Builds a table of mount points, each with a drive type, and answers which drive roots a search
 * should walk. Read classifies every mount table entry: network file system types are remote,
 * sources outside /dev are pseudo file systems, and block devices are removable or fixed by a
 * sysfs flag. TypeOf walks a path up through its parents to the nearest mount point.
 * ListSearchDrives filters the roots that Read keeps.
 */
#include "tools/search/drives.h"

#include <cstdlib>
#include <fstream>

#include "platform/share/mount_table.h"

namespace qbx::search {
namespace {

bool is_remote_type(const std::string& type) {
  return type == "cifs" || type == "smb3" || type == "nfs" || type == "nfs4" || type == "fuse.sshfs";
}

std::string sysfs_root() {
  const char* env = std::getenv("QBX_SYSFS");
  // An unset or empty QBX_SYSFS falls back to /sys.
  return env && *env ? env : "/sys";
}

bool read_flag(const std::string& path) {
  std::ifstream in(path);
  char c = 0;
  // Only a first character of '1' counts; a missing or empty file reads as not set.
  return in.get(c) && c == '1';
}

// A partition's own folder has no "removable"; its disk, one level up, does.
bool is_removable(const std::string& device) {
  // A name with a slash would reach outside dev/block, so it is never looked up; an empty name is
  // not removable either.
  if (device.empty() || device.find('/') != std::string::npos) return false;
  const std::string dev = sysfs_root() + "/dev/block/" + device;
  return read_flag(dev + "/removable") || read_flag(dev + "/../removable");
}

DriveType classify(const share::MountEntry& e) {
  if (is_remote_type(e.fs_type)) return DriveType::Remote;
  // rfind with position 0 is a prefix test: only sources starting with "/dev/" are block devices.
  if (e.source.rfind("/dev/", 0) != 0) return DriveType::NoRootDir;
  return is_removable(e.device) ? DriveType::Removable : DriveType::Fixed;
}

}  // namespace

DriveTable DriveTable::Read() {
  DriveTable t;
  t.roots_.push_back("/");
  // A later mount on the same point hides the earlier one.
  for (const share::MountEntry& e : share::read_mount_table()) t.mounts_[e.mount_point] = classify(e);
  // Set after the loop, so "/" is fixed whatever the table says about it.
  t.mounts_["/"] = DriveType::Fixed;
  for (const std::string& root : share::drive_roots(share::read_mount_table())) {
    // Roots whose mount is a pseudo file system are dropped. "/" is already first, so it is not
    // pushed twice. The mount table is read a second time here.
    if (root != "/" && t.mounts_[root] != DriveType::NoRootDir) t.roots_.push_back(root);
  }
  return t;
}

const DriveType* DriveTable::MountAt(const std::string& path) const {
  auto it = mounts_.find(path);
  return it == mounts_.end() ? nullptr : &it->second;
}

DriveType DriveTable::TypeOf(const std::string& path) const {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  for (;;) {
    if (const DriveType* t = MountAt(p)) return *t;
    const std::size_t slash = p.rfind('/');
    if (slash == std::string::npos || p == "/") return DriveType::Fixed;
    // For example, "/media/usb/music" is tried, then "/media/usb", "/media" and "/". A path with
    // no slash at all, and "/" with no mount, give Fixed.
    p = slash == 0 ? "/" : p.substr(0, slash);
  }
}

int ListSearchDrives(std::vector<std::string>& drives, bool fixed_only) {
  const DriveTable table = DriveTable::Read();
  for (const std::string& root : table.roots()) {
    // MountAt is not null here: Read put every root into mounts_, either by its classify call or
    // by operator[].
    if (!fixed_only || *table.MountAt(root) == DriveType::Fixed) drives.push_back(root);
  }
  return 1;
}

}  // namespace qbx::search
