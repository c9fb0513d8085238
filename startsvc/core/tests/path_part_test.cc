/*
 * Checks path_part against a table of cases for each kind, including trailing slashes, names at
 * the root and relative paths, and file_exists on a file, a folder and a missing name.
 */
#include <gtest/gtest.h>

#include "startsvc/core/path_part.h"
#include "testkit/temp_dir.h"

namespace qbx::startsvc {
namespace {

// Folder and Parent differ only for a path with no slash, where Folder gives "" and Parent the
// path itself; the Drive cases expect /proc to be a mount point of its own.
TEST(PathPart, CutsAtTheLastSlash) {
  struct Case {
    const char* path;
    PathPart kind;
    const char* part;
  } cases[] = {
      {"/opt/qbx/QbxStart", PathPart::FileName, "QbxStart"},
      {"/opt/qbx/QbxStart.log", PathPart::FileName, "QbxStart.log"},
      {"/opt/qbx/a.b.log", PathPart::BaseName, "a.b"},
      {"/opt/qbx/QbxStart", PathPart::BaseName, "QbxStart"},
      {"/opt/qbx/QbxStart", PathPart::Folder, "/opt/qbx"},
      {"/opt/qbx/QbxStart", PathPart::Parent, "/opt/qbx"},
      {"/opt/qbx/", PathPart::Folder, "/opt/qbx"},
      {"/opt/qbx/", PathPart::FileName, ""},
      {"/QbxStart", PathPart::Folder, ""},  // root: joining "/name" gives the path again
      {"/QbxStart", PathPart::Parent, ""},
      {"QbxStart.log", PathPart::Folder, ""},
      {"QbxStart.log", PathPart::Parent, "QbxStart.log"},
      {"QbxStart.log", PathPart::FileName, "QbxStart.log"},
      {"QbxStart.log", PathPart::BaseName, "QbxStart"},
      {"/proc/self/status", PathPart::Drive, "/proc/"},
      {"/proc", PathPart::Drive, "/proc/"},
      {"relative/file", PathPart::Drive, ""},
  };
  // The kind is printed as its number so a failure points to its case.
  for (const auto& c : cases) {
    EXPECT_EQ(path_part(c.path, c.kind), c.part) << c.path << " kind " << static_cast<int>(c.kind);
  }
}

TEST(PathPart, FileExists) {
  testkit::TempDir dir;
  testkit::write_file(dir.path() / "f", "x");
  EXPECT_EQ(file_exists((dir.path() / "f").string()), 1);
  // A folder counts as well, because file_exists only asks whether stat succeeds.
  EXPECT_EQ(file_exists(dir.str()), 1);
  EXPECT_EQ(file_exists((dir.path() / "missing").string()), 0);
}

}  // namespace
}  // namespace qbx::startsvc
