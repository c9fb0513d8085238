/*
 * Reads the default value of an open InprocServer32 key and sorts it into a ServerLibrary kind. No
 * value or empty text stays kNone, a non-string type is kNotText, text holding "$" is kRefused,
 * and anything else is kNamed. A missing value counts as success, and any other registry error is
 * returned.
 */
#include "platform/com/server_library.h"

#include <vector>

namespace qbx::com {

LONG read_server_library(HKEY key, ServerLibrary& out) {
  out = ServerLibrary{};
  DWORD type = 0, size = 0;
  LONG r = RegQueryValueEx(key, nullptr, nullptr, &type, nullptr, &size);
  if (r == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (r != ERROR_SUCCESS) return r;
  if (type != REG_SZ && type != REG_EXPAND_SZ) {
    out.kind = LibraryKind::kNotText;
    return ERROR_SUCCESS;
  }
  // One spare zero: the text ends within the buffer however the value was stored.
  std::vector<BYTE> data(size + 1, 0);
  // The type is checked again after this read, so a value that is gone or no longer text by now is
  // reported as kNone or kNotText.
  r = RegQueryValueEx(key, nullptr, nullptr, &type, data.data(), &size);
  if (r == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (r != ERROR_SUCCESS) return r;
  if (type != REG_SZ && type != REG_EXPAND_SZ) {
    out.kind = LibraryKind::kNotText;
    return ERROR_SUCCESS;
  }
  out.path.assign(reinterpret_cast<const char*>(data.data()));
  if (out.path.empty()) return ERROR_SUCCESS;
  if (out.path.find('$') != std::string::npos) {
    out.kind = LibraryKind::kRefused;
    out.why = "it holds \"$\", which the loader reads as a folder of its own choosing ($ORIGIN, $LIB, $PLATFORM)";
    return ERROR_SUCCESS;
  }
  out.kind = LibraryKind::kNamed;
  return ERROR_SUCCESS;
}

}  // namespace qbx::com
