/*
 * Reads one DWORD setting from the registry and gives 1 whenever it cannot be read.
 */
#include "filters/zelfread/reader_settings.h"

#include "platform/sys/registry.h"

namespace zelfread {

std::uint32_t read_use_index_file() {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Tarnwick\\zelSlipWriter", 0, KEY_ALL_ACCESS, &key) !=
      ERROR_SUCCESS) {
    return 1;
  }
  DWORD type = 0;
  DWORD value = 1;
  DWORD size = sizeof value;
  const LONG rc = RegQueryValueEx(key, "Use_IndexFile", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
  RegCloseKey(key);
  // The query can succeed with another type or size; such values are refused too.
  if (rc != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value) return 1;
  return value;
}

}  // namespace zelfread
