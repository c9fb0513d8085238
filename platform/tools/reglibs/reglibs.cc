#include "platform/tools/reglibs/reglibs.h"

#include <cstring>
#include <vector>

#include "platform/base/text.h"
#include "platform/sys/reg_file.h"
#include "platform/sys/registry.h"

namespace qbx::tools {
namespace {

constexpr char kServerKey[] = "InprocServer32";

Error registry_error(LONG code, const std::string& what) {
  std::string why = code == ERROR_BADDB           ? "not a registry file the programs can read"
                    : code == ERROR_ACCESS_DENIED ? "permission denied"
                                                  : "error " + std::to_string(code);
  return Error{static_cast<int>(code), what + ": " + why};
}

// Closes a key opened here.
struct KeyHandle {
  HKEY key = nullptr;
  ~KeyHandle() {
    if (key) RegCloseKey(key);
  }
};

// The default value of a server key when it is text, as the runtime reads it.
LONG server_library(HKEY key, std::vector<std::string>& out) {
  DWORD type = 0, size = 0;
  LONG r = RegQueryValueEx(key, nullptr, nullptr, &type, nullptr, &size);
  if (r == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (r != ERROR_SUCCESS) return r;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_SUCCESS;
  std::vector<BYTE> data(size + 1, 0);
  r = RegQueryValueEx(key, nullptr, nullptr, &type, data.data(), &size);
  if (r != ERROR_SUCCESS) return r;
  std::string library(reinterpret_cast<const char*>(data.data()));
  if (!library.empty()) out.push_back(std::move(library));
  return ERROR_SUCCESS;
}

// Every key below key, depth first; key_name is the name of key itself.
LONG walk(HKEY key, const std::string& key_name, std::vector<std::string>& out) {
  if (base::ci_equal(key_name, kServerKey)) {
    if (LONG r = server_library(key, out)) return r;
  }
  char name[sys::kMaxRegKeyName + 1];
  for (DWORD index = 0;; ++index) {
    DWORD size = sizeof name;
    LONG r = RegEnumKeyEx(key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (r != ERROR_SUCCESS) return r;
    KeyHandle sub;
    r = RegOpenKeyEx(key, name, 0, KEY_READ, &sub.key);
    if (r != ERROR_SUCCESS) return r;
    if ((r = walk(sub.key, name, out))) return r;
  }
}

}  // namespace

Result<std::vector<std::string>> registered_libraries() {
  std::vector<std::string> out;
  if (LONG r = walk(HKEY_CLASSES_ROOT, "", out)) return registry_error(r, sys::registry_file(HKEY_CLASSES_ROOT));
  return out;
}

}  // namespace qbx::tools
