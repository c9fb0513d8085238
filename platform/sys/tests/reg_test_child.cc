// Writes the registry from another process, for the tests of several writers:
//   qbx_reg_test_child write KEY PREFIX COUNT [SIZE]
// sets COUNT values PREFIX0.. under HKEY_LOCAL_MACHINE\KEY, each SIZE bytes of binary data
// (a DWORD when SIZE is 0); exits 0 when every write succeeded.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sys/registry.h"

int main(int argc, char** argv) {
  if (argc < 5 || std::string(argv[1]) != "write") return 2;
  const char* key_path = argv[2];
  std::string prefix = argv[3];
  int count = std::atoi(argv[4]);
  int size = argc > 5 ? std::atoi(argv[5]) : 0;
  HKEY key = nullptr;
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, key_path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr))
    return 3;
  for (int i = 0; i < count; ++i) {
    std::string name = prefix + std::to_string(i);
    LONG r;
    if (size == 0) {
      DWORD v = static_cast<DWORD>(i);
      r = RegSetValueEx(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    } else {
      std::vector<BYTE> data(static_cast<std::size_t>(size), static_cast<BYTE>(i));
      r = RegSetValueEx(key, name.c_str(), 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size()));
    }
    if (r != ERROR_SUCCESS) {
      std::fprintf(stderr, "RegSetValueEx %s: %d\n", name.c_str(), int(r));
      return 4;
    }
  }
  RegCloseKey(key);
  return 0;
}
