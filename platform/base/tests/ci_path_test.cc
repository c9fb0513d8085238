/*
 * Tests resolve_ci against a temporary tree containing Users/Default/Temp: components are matched
 * regardless of case, missing names are kept as written, and an exact match beats a match in
 * another case.
 */
#include "platform/base/ci_path.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace qbx::base {
namespace {

namespace fs = std::filesystem;

class CiPath : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX and creates the directory, so concurrent test runs do not share
    // a tree.
    char tmpl[] = "/tmp/qbx-cipath-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // Each test starts from this fresh tree, and TearDown removes it.
    fs::create_directories(root_ + "/Users/Default/Temp");
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string root_;
};

// Each expected value is the suffix appended to root_.
TEST_F(CiPath, TakesEachComponentAsItIsOnDisk) {
  struct Case {
    const char* relative;
    const char* expected;
  } cases[] = {
      {"users", "/Users"},
      {"Users/default/TEMP", "/Users/Default/Temp"},
      {"users/Default/Temp/radi_favs.xml", "/Users/Default/Temp/radi_favs.xml"},  // missing file kept
      {"USERS/none/temp", "/Users/none/temp"},  // below a missing folder nothing is looked up
      {"image", "/image"},
      {"", ""},
  };
  // The relative path is streamed with the failure, so the failing case is named.
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_ci(root_, c.relative), root_ + c.expected) << c.relative;
  }
}

// With both "users" and "Users" present, the exact spelling is taken, and otherwise the first name
// in byte order.
TEST_F(CiPath, AnExactMatchWinsOverAnotherCase) {
  fs::create_directories(root_ + "/users");
  EXPECT_EQ(resolve_ci(root_, "users"), root_ + "/users");
  EXPECT_EQ(resolve_ci(root_, "USERS"), root_ + "/Users");  // "Users" sorts before "users"
}

}  // namespace
}  // namespace qbx::base
