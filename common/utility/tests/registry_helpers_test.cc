/*
 * Tests the registry helpers with QBX_REGISTRY pointed at a folder inside a temporary directory
 * for each test. Strings checks slash trimming, empty and wrong-type values, missing keys and the
 * buffer-size limit. DwordsAcrossProcesses checks that a read creates a missing key, that a value
 * written by a child process is read by the parent, and that a string value is refused as a DWORD.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "common/utility/utility.h"
#include "testkit/temp_dir.h"

namespace qbx::common {
namespace {

constexpr const char* kKey = "Software\\Tarnwick\\Test";

class RegistryHelpers : public ::testing::Test {
 protected:
  // Set before any registry call in the test and removed in TearDown, so tests do not share a
  // registry.
  void SetUp() override { setenv("QBX_REGISTRY", (dir_.path() / "registry").c_str(), 1); }
  void TearDown() override { unsetenv("QBX_REGISTRY"); }
  // Stores the text with its terminating NUL, size+1 bytes, as REG_SZ under HKLM, creating the key
  // when needed.
  static void set_string(const char* name, const std::string& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, kKey, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>(text.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  testkit::TempDir dir_;
};

TEST_F(RegistryHelpers, Strings) {
  set_string("Root", "/");
  set_string("Rec", "/srv/Rec/");
  set_string("Empty", "");
  set_string("Four", "abcd");
  // Eight bytes of UTF-8, so a buffer of 5 characters is enough even though the bytes alone would
  // not fit.
  set_string("Wide", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");  // four UTF-16 units
  ASSERT_EQ(CUtility::SetRegistryDword(HKEY_LOCAL_MACHINE, kKey, "Number", 7), 1);
  // "kept" means out must stay untouched. "Four" with 4 characters fails because 4 units plus a
  // terminator need 5. "Empty" is refused, and "Number" is a REG_DWORD, so it is refused too.
  struct Case {
    const char* key;
    const char* name;
    std::size_t chars;
    int result;
    const char* out;
  } cases[] = {
      {kKey, "Root", 260, 1, "/"},      {kKey, "Rec", 260, 1, "/srv/Rec"},
      {kKey, "Empty", 260, 0, "kept"},  {kKey, "Four", 5, 1, "abcd"},
      {kKey, "Four", 4, 0, "kept"},     {kKey, "Wide", 5, 1, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
      {kKey, "Number", 260, 0, "kept"}, {kKey, "Missing", 260, 0, "kept"},
      {"Software\\None", "Root", 260, 0, "kept"},
  };
  for (const auto& c : cases) {
    // Reset before each case so an untouched out can be detected.
    std::string out = "kept";
    EXPECT_EQ(CUtility::GetRegistryString(HKEY_LOCAL_MACHINE, c.key, c.name, out, c.chars), c.result) << c.name;
    EXPECT_EQ(out, c.out) << c.name;
  }
}

TEST_F(RegistryHelpers, DwordsAcrossProcesses) {
  DWORD value = 99;
  // A missing key is created by the read, which still fails.
  EXPECT_EQ(CUtility::GetRegistryDword(HKEY_CURRENT_USER, "Software\\New", "bEnum", &value), 0);
  // The failed read leaves value as it was.
  EXPECT_EQ(value, 99u);
  HKEY key = nullptr;
  // The key now exists because the read above created it.
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\New", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);

  // The child writes and the parent reads after the child exits, so the value must persist outside
  // the process that wrote it.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int ok = CUtility::SetRegistryDword(HKEY_CURRENT_USER, "Software\\New", "bEnum", 0xA0140001u);
    // _exit skips atexit handlers and static destructors in the child.
    _exit(ok == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(CUtility::GetRegistryDword(HKEY_CURRENT_USER, "Software\\New", "bEnum", &value), 1);
  EXPECT_EQ(value, 0xA0140001u);

  set_string("Text", "1");
  // The REG_SZ "1" is not a DWORD, so the read gives 0 and leaves value unchanged.
  EXPECT_EQ(CUtility::GetRegistryDword(HKEY_LOCAL_MACHINE, kKey, "Text", &value), 0);
  EXPECT_EQ(value, 0xA0140001u);
}

}  // namespace
}  // namespace qbx::common
