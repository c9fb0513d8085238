/*
 * Turns a kind and an object name into the backing file's path: the name is escaped, prefixed with
 * the kind and a dash, checked against NAME_MAX, then placed in the runtime folder.
 */
#include "platform/sys/object_file.h"

#include <cerrno>
#include <climits>

#include "platform/sys/folders.h"

namespace qbx::sys {

std::string escape_object_name(std::string_view name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                 u == '_' || u == '-' || u == '.';
    if (plain) {
      out += c;
    } else {
      out += '%';
      // Since "%" itself is escaped, the mapping is one-to-one; a space (0x20) becomes "%20", high
      // nibble first.
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    }
  }
  return out;
}

Result<std::string> object_file_path(std::string_view kind, std::string_view name) {
  if (name.empty()) return Error{EINVAL, "object name is empty"};
  std::string file = std::string(kind) + "-" + escape_object_name(name);
  // Refused, never cut: two long names must not meet in one file.
  if (file.size() > NAME_MAX) return Error{ENAMETOOLONG, "object name too long"};
  std::string folder = runtime_folder();
  if (folder.empty()) return Error{EACCES, "no usable runtime folder"};
  return folder + "/" + file;
}

}  // namespace qbx::sys
