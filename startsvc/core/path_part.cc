/*
 * Cuts a path at its last slash into its name, folder, base name or parent, and for an absolute
 * path finds the longest mount point in /proc/self/mountinfo that holds it. Each Drive request
 * reads that file again and unescapes every mount field before comparing it, so the answer follows
 * the mounts as they are at the call.
 */
#include "startsvc/core/path_part.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace qbx::startsvc {
namespace {

// Undoes the octal escapes (\040 and the like) of /proc/self/mountinfo.
std::string unescape(const std::string& field) {
  auto octal = [&](std::size_t k) { return field[k] >= '0' && field[k] <= '7'; };
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // The i + 3 < size test makes sure all three digits exist; a backslash without three octal
    // digits after it is kept as it is, so "a\040b" becomes "a b" but "a\04" stays unchanged.
    if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// True when mount is path itself or one of its folders.
bool holds(const std::string& mount, const std::string& path) {
  if (mount == "/") return true;
  // The check for the next character keeps a mount "/pro" from holding "/proc": the first four
  // bytes match, but path[4] is 'c', not '/'.
  return path.compare(0, mount.size(), mount) == 0 &&
         (path.size() == mount.size() || path[mount.size()] == '/');
}

std::string mount_point_of(const std::string& path) {
  std::string best = "/";
  std::ifstream info("/proc/self/mountinfo");
  std::string line;
  while (std::getline(info, line)) {
    std::istringstream fields(line);
    std::string id, parent, dev, root, mount;
    if (!(fields >> id >> parent >> dev >> root >> mount)) continue;
    mount = unescape(mount);
    // Only a strictly longer match replaces best, so the deepest mount wins, and "/" is left when
    // no other mount holds the path.
    if (mount.size() > best.size() && holds(mount, path)) best = mount;
  }
  return best;
}

}  // namespace

std::string path_part(const std::string& path, PathPart kind) {
  auto slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  switch (kind) {
    case PathPart::FileName:
      return name;
    case PathPart::Folder:
      return slash == std::string::npos ? std::string() : path.substr(0, slash);
    case PathPart::BaseName: {
      auto dot = name.rfind('.');
      return dot == std::string::npos ? name : name.substr(0, dot);
    }
    case PathPart::Drive: {
      if (path.empty() || path[0] != '/') return {};
      std::string mount = mount_point_of(path);
      // Root comes back as "/" and any other mount gains a slash, so "/proc" gives "/proc/".
      return mount == "/" ? mount : mount + "/";
    }
    case PathPart::Parent:
      // Unlike Folder, a path with no slash comes back whole here, and "/name" gives "".
      return slash == std::string::npos ? path : path.substr(0, slash);
  }
  return {};
}

int file_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? 1 : 0;
}

}  // namespace qbx::startsvc
