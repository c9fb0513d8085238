// qbxreglibs: prints every library the registry of QBX_REGISTRY names for an in-process
// class, each followed by a zero byte (a path may hold any other byte), read as the
// programs read it. A value the programs refuse to load is named on standard error and
// nothing is listed. Exit codes: 0 listed, 1 the registry cannot be read, 2 bad arguments,
// 3 a value is refused.
#include <cstdio>

#include "platform/tools/reglibs/reglibs.h"

int main(int argc, char**) {
  if (argc != 1) {
    std::fputs("usage: qbxreglibs (lists the libraries the registry of QBX_REGISTRY names)\n", stderr);
    return 2;
  }
  auto libraries = qbx::tools::registered_libraries();
  if (!libraries) {
    std::fprintf(stderr, "qbxreglibs: %s\n", libraries.error().message.c_str());
    return 1;
  }
  if (!libraries->refused.empty()) {
    for (const auto& why : libraries->refused) std::fprintf(stderr, "qbxreglibs: %s\n", why.c_str());
    return 3;
  }
  for (const auto& library : libraries->libraries) {
    std::fwrite(library.c_str(), 1, library.size() + 1, stdout);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
