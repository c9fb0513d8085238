// qbxregsvr: regsvr32 for our in-process servers.
//   qbxregsvr [/u] [/s] LIB...   register (or with /u unregister) each library
//   qbxregsvr [/u] [/s] --all    every server (lib*.so with the entry point) of this
//                                program's folder
// Exit codes as regsvr32's: 0 success, 1 bad arguments, 3 a library does not load, 4 it
// lacks the entry point, 5 the entry point fails. With several libraries each is tried
// and the first failure's code is the result.
#include <dirent.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/com/hresult.h"

namespace {

constexpr int kOk = 0;
constexpr int kFailArgs = 1;
constexpr int kFailLoad = 3;
constexpr int kFailEntry = 4;
constexpr int kFailReg = 5;

using EntryPoint = HRESULT (*)();

bool quiet = false;

int usage() {
  std::fprintf(stderr, "usage: qbxregsvr [/u] [/s] LIB... | --all\n");
  return kFailArgs;
}

std::string absolute(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved)) return resolved;
  return path;
}

int run_one(const std::string& lib, bool unregister, bool skip_without_entry) {
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  // The absolute path, so that the server registers a path that works from anywhere.
  std::string path = absolute(lib);
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    std::fprintf(stderr, "qbxregsvr: cannot load %s: %s\n", lib.c_str(), why ? why : "unknown error");
    return kFailLoad;
  }
  auto fn = reinterpret_cast<EntryPoint>(::dlsym(handle, entry));
  if (!fn) {
    if (skip_without_entry) return kOk;
    std::fprintf(stderr, "qbxregsvr: %s was loaded, but the entry point %s was not found\n", lib.c_str(), entry);
    return kFailEntry;
  }
  HRESULT hr = fn();
  if (FAILED(hr)) {
    std::fprintf(stderr, "qbxregsvr: %s in %s failed with 0x%08X\n", entry, lib.c_str(), unsigned(hr));
    return kFailReg;
  }
  if (!quiet) std::printf("%s in %s succeeded.\n", entry, lib.c_str());
  return kOk;
}

std::vector<std::string> program_folder_servers() {
  std::vector<std::string> out;
  auto self = qbx::base::program_path();
  if (!self) return out;
  auto folder = qbx::base::folder_of(*self);
  if (!folder) return out;
  DIR* dir = ::opendir(folder->c_str());
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name.size() > 6 && name.compare(0, 3, "lib") == 0 && name.compare(name.size() - 3, 3, ".so") == 0)
      out.push_back(*folder + name);
  }
  ::closedir(dir);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  bool unregister = false, all = false;
  std::vector<std::string> libs;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "/u" || a == "-u" || a == "/U") unregister = true;
    else if (a == "/s" || a == "-s" || a == "/S") quiet = true;
    else if (a == "--all") all = true;
    else if (!a.empty() && (a[0] == '/' && a.size() == 2)) return usage();
    else if (!a.empty() && a[0] == '-') return usage();
    else libs.push_back(a);
  }
  if (all == !libs.empty()) return usage();
  if (all) libs = program_folder_servers();
  int result = kOk;
  for (const auto& lib : libs) {
    int r = run_one(lib, unregister, all);
    if (r != kOk && result == kOk) result = r;
  }
  return result;
}
