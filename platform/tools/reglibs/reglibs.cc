/*
 * Walks every key below HKEY_CLASSES_ROOT depth-first through the registry calls. Each key whose
 * own name matches InprocServer32 in any case is handed to the COM runtime's reader of server
 * keys, and its result goes to either the list of libraries or the list of refusals. Any registry
 * error stops the walk and becomes an Error that carries the Windows code and the root's file
 * name. KeyHandle closes each opened subkey when its loop pass ends, early returns included.
 */
#include "platform/tools/reglibs/reglibs.h"

#include <cstring>
#include <vector>

#include "platform/base/text.h"
#include "platform/com/server_library.h"
#include "platform/sys/reg_file.h"
#include "platform/sys/registry.h"

namespace qbx::tools {
namespace {

constexpr char kServerKey[] = "InprocServer32";

Error registry_error(LONG code, const std::string& what) {
  // Only ERROR_BADDB and ERROR_ACCESS_DENIED get their own words; any other code is shown as its
  // number.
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

// Every key below key, depth first; key_path is the whole name of key itself.
LONG walk(HKEY key, const std::string& key_path, const std::string& key_name, RegisteredLibraries& out) {
  // The root is walked with an empty name, so it never matches; only keys below it can.
  if (base::ci_equal(key_name, kServerKey)) {
    com::ServerLibrary library;
    // A nonzero result from the reader ends the whole walk. A kind other than kNamed or kRefused
    // adds nothing to either list.
    if (LONG r = com::read_server_library(key, library)) return r;
    if (library.kind == com::LibraryKind::kNamed) {
      out.libraries.push_back(std::move(library.path));
    } else if (library.kind == com::LibraryKind::kRefused) {
      out.refused.push_back(key_path + " names \"" + library.path + "\", which the programs never load: " +
                            library.why);
    }
  }
  char name[sys::kMaxRegKeyName + 1];
  for (DWORD index = 0;; ++index) {
    // Reset on each pass, because RegEnumKeyEx overwrites size with the length of the name it
    // returned.
    DWORD size = sizeof name;
    LONG r = RegEnumKeyEx(key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
    // ERROR_NO_MORE_ITEMS is the normal end of the subkeys.
    if (r == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (r != ERROR_SUCCESS) return r;
    KeyHandle sub;
    r = RegOpenKeyEx(key, name, 0, KEY_READ, &sub.key);
    if (r != ERROR_SUCCESS) return r;
    // The whole name grows one component at a time, for example "HKEY_CLASSES_ROOT" then
    // "HKEY_CLASSES_ROOT\CLSID".
    if ((r = walk(sub.key, key_path + "\\" + name, name, out))) return r;
  }
}

}  // namespace

Result<RegisteredLibraries> registered_libraries() {
  RegisteredLibraries out;
  if (LONG r = walk(HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT", "", out)) return registry_error(r, sys::registry_file(HKEY_CLASSES_ROOT));
  return out;
}

}  // namespace qbx::tools
