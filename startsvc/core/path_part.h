#pragma once
// Parts of a path as the broker cuts them, and whether a file is there.
#include <string>

namespace qbx::startsvc {

enum class PathPart {
  FileName = 1,  // name with extension
  Folder = 2,    // drive and folder, without the trailing "/"
  BaseName = 4,  // name without extension
  Drive = 5,     // the mount point holding the path, ending in "/"; "" for a relative path
  Parent = 6,    // the path cut before its last "/"; unchanged without one
};

std::string path_part(const std::string& path, PathPart kind);

// 1 when the file's attributes can be read, else 0.
int file_exists(const std::string& path);

}  // namespace qbx::startsvc
