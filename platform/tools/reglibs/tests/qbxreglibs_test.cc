// qbxreglibs lists what the COM runtime would load, however the registry file spells it:
// a library written in hex with any spelling of its type is listed as the programs read
// it, and what they would never load is not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/command.h"
#include "testkit/temp_dir.h"

namespace qbx::tools {
namespace {

// Text as regedit writes it in hex: UTF-16LE with its terminating zero.
std::string utf16_hex(const std::string& ascii) {
  std::string out;
  char byte[8];
  for (unsigned char c : ascii + '\0') {
    std::snprintf(byte, sizeof byte, "%02x,00,", c);
    out += byte;
  }
  out.pop_back();
  return out;
}

std::vector<std::string> split_at_zeros(const std::string& out) {
  std::vector<std::string> parts;
  for (std::size_t at = 0; at < out.size();) {
    std::size_t zero = out.find('\0', at);
    parts.push_back(out.substr(at, zero - at));
    at = zero == std::string::npos ? out.size() : zero + 1;
  }
  return parts;
}

struct Registry {
  testkit::TempDir dir;
  testkit::Ran list(const std::string& hkcr) const {
    if (!hkcr.empty()) testkit::write_file(dir.path() / "HKEY_CLASSES_ROOT.reg", hkcr);
    return testkit::run({QBXREGLIBS_PATH}, {{{"QBX_REGISTRY", dir.str()}}});
  }
};

constexpr char kHeader[] = "Windows Registry Editor Version 5.00\r\n\r\n";

std::string server_key(int n, const std::string& value_line, const std::string& key = "InprocServer32") {
  return "[HKEY_CLASSES_ROOT\\CLSID\\{9A1B2C3D-0000-0000-0000-00000000000" + std::to_string(n) + "}\\" + key +
         "]\r\n" + value_line + "\r\n\r\n";
}

TEST(QbxRegLibs, ListsEveryTextTheRuntimeWouldLoad) {
  Registry registry;
  const std::string text =
      std::string(kHeader) + server_key(1, "@=\"/opt/q/libquoted.so\"") +
      server_key(2, "\"\"=\"/opt/q/libunnamed.so\"") +
      server_key(3, "@=hex(01):" + utf16_hex("/opt/q/libhex01.so")) +
      server_key(4, "@=hex(00000001):" + utf16_hex("/opt/q/libhex00000001.so")) +
      server_key(5, "@=hex(0002):" + utf16_hex("/opt/q/libexpand.so")) +
      server_key(6, "@=\"/opt/q/libcase.so\"", "INPROCSERVER32") +
      // The runtime reads up to the first zero.
      server_key(7, "@=hex(1):2f,00,78,00,00,00,2f,00,79,00,00,00") +
      // Never loaded: a number, bytes, empty text, a value that is not the default.
      server_key(8, "@=dword:00000001") + server_key(9, "@=hex:2f,00") + server_key(10, "@=\"\"") +
      server_key(11, "\"Other\"=\"/opt/q/libnotdefault.so\"") +
      // Anywhere in the tree, not only below CLSID.
      "[HKEY_CLASSES_ROOT\\Elsewhere\\Deep\\inprocserver32]\r\n@=\"/opt/q/libdeep.so\"\r\n";
  const auto ran = registry.list(text);
  ASSERT_EQ(ran.code, 0);
  EXPECT_EQ(split_at_zeros(ran.out),
            (std::vector<std::string>{"/opt/q/libquoted.so", "/opt/q/libunnamed.so", "/opt/q/libhex01.so",
                                      "/opt/q/libhex00000001.so", "/opt/q/libexpand.so", "/opt/q/libcase.so", "/x",
                                      "/opt/q/libdeep.so"}));
}

// A value the runtime refuses to load (the loader would expand "$ORIGIN" in it) lists
// nothing: it is named, with its key and why, and the exit code says so.
TEST(QbxRegLibs, AValueTheRuntimeRefusesIsNamedAndNothingListed) {
  Registry registry;
  const std::string evil = "$ORIGIN/../../../../../../../../../../tmp/x/evil.so";
  const auto ran = registry.list(std::string(kHeader) + server_key(1, "@=\"/opt/q/libquoted.so\"") +
                                 server_key(2, "@=hex(2):" + utf16_hex(evil), "InProcServer32"));
  EXPECT_EQ(ran.code, 3);
  EXPECT_EQ(ran.out, "");
  const std::string said =
      testkit::run_shell("QBX_REGISTRY='" + registry.dir.str() + "' " QBXREGLIBS_PATH " 2>&1 >/dev/null").out;
  EXPECT_NE(said.find("qbxreglibs: HKEY_CLASSES_ROOT\\CLSID\\{9A1B2C3D-0000-0000-0000-000000000002}\\InProcServer32 "
                         "names \"" + evil + "\", which the programs never load: it holds \"$\""),
            std::string::npos)
      << said;
}

TEST(QbxRegLibs, NoRegistryNamesNothingAndABrokenOneIsAnError) {
  Registry registry;
  auto ran = registry.list("");
  EXPECT_EQ(ran.code, 0);
  EXPECT_EQ(ran.out, "");

  ran = registry.list(std::string(kHeader) + "[HKEY_CLASSES_ROOT\\CLSID]\r\n@=what\r\n");
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.out, "");

  EXPECT_EQ(testkit::run({QBXREGLIBS_PATH, "extra"}).code, 2);
}

}  // namespace
}  // namespace qbx::tools
