#include "platform/base/regular_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testkit/fifo.h"
#include "testkit/temp_dir.h"

namespace qbx::base {
namespace {

// A file's head is read up to the bound; what is not a regular file is refused, and a
// FIFO put in a file's place fails at once instead of waiting for a writer.
TEST(RegularFile, HeadsOfRegularFilesOnly) {
  testkit::TempDir dir;
  const std::string link = "http://127.0.0.1:8000/jazz\r\n";
  testkit::write_file(dir.path() / "a.qbx", link);
  testkit::write_file(dir.path() / "long.qbx", link + std::string(5000, '#'));
  std::filesystem::create_symlink(dir.path() / "a.qbx", dir.path() / "linked.qbx");
  std::filesystem::create_directory(dir.path() / "folder.qbx");
  struct Case {
    const char* name;
    std::size_t max;
    const char* text;  // nullptr: refused
  } const cases[] = {
      {"a.qbx", 999, "http://127.0.0.1:8000/jazz\r\n"},
      {"a.qbx", 4, "http"},
      {"a.qbx", 0, ""},
      {"long.qbx", 30, "http://127.0.0.1:8000/jazz\r\n##"},
      {"linked.qbx", 999, "http://127.0.0.1:8000/jazz\r\n"},  // a link to a station file is one
      {"missing.qbx", 999, nullptr},
      {"folder.qbx", 999, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.max));
    const auto text = read_regular_file_head((dir.path() / c.name).string(), c.max);
    if (c.text) {
      ASSERT_TRUE(text) << text.error().message;
      EXPECT_EQ(*text, c.text);
    } else {
      EXPECT_FALSE(text);
    }
  }
  const auto fifo = dir.path() / "fifo.qbx";
  bool refused = false;
  EXPECT_TRUE(testkit::returns_promptly_on_fifo(fifo, [&] { refused = !read_regular_file_head(fifo.string(), 999); }));
  EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace qbx::base
