/*
 * Keeps favourite folders as registry values under one key, each value named by the folder's path.
 * Every function opens its own Key, which closes the handle when it leaves scope. Adding and
 * deleting create the key when it is missing. is_favorite and list_favorites only open it and
 * answer false or an empty list when it is absent.
 */
#include "tools/offlinetranscode/favorites.h"

#include <algorithm>

#include "platform/base/text.h"
#include "platform/sys/registry.h"

namespace qbx::offline {
namespace {

// Closes a key on every path.
class Key {
 public:
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (h_) RegCloseKey(h_);
  }
  HKEY* out() { return &h_; }
  HKEY get() const { return h_; }

 private:
  HKEY h_ = nullptr;
};

}  // namespace

bool is_favorite(const std::string& folder) {
  Key key;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, kFavoritesKey, 0, KEY_READ, key.out()) != ERROR_SUCCESS) return false;
  DWORD type = 0, value = 0, size = sizeof(value);
  if (RegQueryValueEx(key.get(), folder.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS)
    return false;
  return type == REG_DWORD && size == sizeof(value) && value == 1;
}

FavoriteResult add_favorite(const std::string& folder) {
  Key key;
  if (RegCreateKeyEx(HKEY_CURRENT_USER, kFavoritesKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                     key.out(), nullptr) != ERROR_SUCCESS)
    return FavoriteResult::KeyFailed;
  const DWORD one = 1;
  if (RegSetValueEx(key.get(), folder.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof(one)) !=
      ERROR_SUCCESS)
    return FavoriteResult::WriteFailed;
  return FavoriteResult::Ok;
}

FavoriteResult delete_favorite(const std::string& folder) {
  Key key;
  if (RegCreateKeyEx(HKEY_CURRENT_USER, kFavoritesKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                     key.out(), nullptr) != ERROR_SUCCESS)
    return FavoriteResult::KeyFailed;
  // Deleting a folder that is not a favourite fails in RegDeleteValue and comes back as
  // WriteFailed.
  if (RegDeleteValue(key.get(), folder.c_str()) != ERROR_SUCCESS) return FavoriteResult::WriteFailed;
  return FavoriteResult::Ok;
}

bool clear_favorites() {
  Key key;
  // The Favorites key is deleted through its parent key, so the parent must already exist.
  if (RegOpenKeyEx(HKEY_CURRENT_USER, kFlowcrateKey, 0, KEY_ALL_ACCESS, key.out()) != ERROR_SUCCESS) return false;
  return RegDeleteKey(key.get(), "Favorites") == ERROR_SUCCESS;
}

std::vector<std::string> list_favorites() {
  std::vector<std::string> names;
  Key key;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, kFavoritesKey, 0, KEY_READ, key.out()) != ERROR_SUCCESS) return names;
  // Enumeration stops after kMaxFavorites names, or at the first error other than an over-long
  // name; running out of values is such an error.
  for (DWORD index = 0; names.size() < static_cast<std::size_t>(kMaxFavorites); ++index) {
    char name[kMaxFavoriteName + 1];
    DWORD size = sizeof(name);
    const LONG rc = RegEnumValue(key.get(), index, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_MORE_DATA) continue;  // a name too long for the menu
    if (rc != ERROR_SUCCESS) break;
    // On success size holds the name's length without its terminator.
    names.emplace_back(name, size);
  }
  // The sort is stable, so names that differ only in case keep the registry's enumeration order.
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return base::ci_compare(a, b) < 0; });
  return names;
}

}  // namespace qbx::offline
