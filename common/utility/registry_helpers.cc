/*
 * Reads and writes registry strings and DWORDs through the Win32 registry calls, returning 1 on
 * success and 0 on failure. Each function opens its key and lets KeyCloser close it on every
 * return path. The string read accepts only REG_SZ or REG_EXPAND_SZ, stops at the first NUL and
 * drops one trailing slash. It refuses a value whose UTF-16 length plus a terminator exceeds
 * buffer_chars.
 */
#include <algorithm>
#include <vector>

#include "common/utility/utility.h"
#include "platform/base/text.h"

namespace qbx::common {
namespace {

// Closes an opened key when it goes.
class KeyCloser {
 public:
  explicit KeyCloser(HKEY key) : key_(key) {}
  KeyCloser(const KeyCloser&) = delete;
  KeyCloser& operator=(const KeyCloser&) = delete;
  ~KeyCloser() {
    // A key that was never opened stays null and is not closed.
    if (key_) RegCloseKey(key_);
  }

 private:
  HKEY key_;
};

}  // namespace

int CUtility::GetRegistryString(HKEY root, const std::string& key_path, const std::string& value_name,
                                std::string& out, std::size_t buffer_chars) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(root, key_path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  KeyCloser closer(key);
  DWORD type = 0, size = 0;
  // The first query passes no buffer and only learns the type and the size in bytes.
  if (RegQueryValueEx(key, value_name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return 0;
  if ((type != REG_SZ && type != REG_EXPAND_SZ) || size == 0) return 0;
  std::vector<BYTE> data(size);
  if (RegQueryValueEx(key, value_name.c_str(), nullptr, &type, data.data(), &size) != ERROR_SUCCESS) return 0;
  // The size reported by the second query may differ from the first, so the copy is capped at the
  // buffer actually allocated.
  std::string text(reinterpret_cast<const char*>(data.data()), std::min<std::size_t>(size, data.size()));
  // Stored string data usually ends with its NUL; the text stops at the first one.
  if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  // Refused rather than cut: a cut path names another folder.
  if (text.empty() || base::utf8_to_utf16(text).size() + 1 > buffer_chars) return 0;
  // The length check has already passed here: "abcd" is 4 UTF-16 units plus a terminator, so it
  // needs buffer_chars of at least 5. A lone "/" keeps its slash, while "/srv/Rec/" becomes
  // "/srv/Rec".
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  out = std::move(text);
  return 1;
}

int CUtility::SetRegistryDword(HKEY root, const std::string& key_path, const std::string& value_name,
                               DWORD value) {
  HKEY key = nullptr;
  // If the key cannot be opened for writing, it is created instead.
  if (RegOpenKeyEx(root, key_path.c_str(), 0, KEY_WRITE, &key) != ERROR_SUCCESS &&
      RegCreateKey(root, key_path.c_str(), &key) != ERROR_SUCCESS) {
    Trace("CUtility::SetRegistryDword:Failure opening key");
    return 0;
  }
  KeyCloser closer(key);
  // The value is stored low byte first, so 0xA0140001 is written as 01 00 14 A0.
  BYTE bytes[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                   static_cast<BYTE>(value >> 24)};
  if (RegSetValueEx(key, value_name.c_str(), 0, REG_DWORD, bytes, sizeof bytes) != ERROR_SUCCESS) {
    Trace("CUtility::SetRegistryDword:Failure RegSetValueEx");
    return 0;
  }
  return 1;
}

int CUtility::GetRegistryDword(HKEY root, const std::string& key_path, const std::string& value_name,
                               DWORD* out) {
  HKEY key = nullptr;
  // Opening with RegCreateKeyEx creates a missing key even though this is only a read; the value
  // query that follows then fails.
  if (RegCreateKeyEx(root, key_path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ, nullptr, &key,
                     nullptr) != ERROR_SUCCESS) {
    return 0;
  }
  KeyCloser closer(key);
  DWORD type = 0, size = 4;
  BYTE bytes[4] = {};
  if (RegQueryValueEx(key, value_name.c_str(), nullptr, &type, bytes, &size) != ERROR_SUCCESS) return 0;
  // A value of another type or size returns 0 and leaves *out untouched.
  if (type != REG_DWORD || size != 4) return 0;
  // The bytes are put back together low byte first, matching SetRegistryDword.
  if (out) *out = DWORD{bytes[0]} | DWORD{bytes[1]} << 8 | DWORD{bytes[2]} << 16 | DWORD{bytes[3]} << 24;
  return 1;
}

}  // namespace qbx::common
