#pragma once
// Favourite folders: one REG_DWORD value 1 per folder, named by its path, under
// HKEY_CURRENT_USER "SOFTWARE\Microsoft\Shared Tools\Flowcrate\Favorites".
#include <string>
#include <vector>

namespace qbx::offline {

inline constexpr const char* kFlowcrateKey = "SOFTWARE\\Microsoft\\Shared Tools\\Flowcrate";
inline constexpr const char* kFavoritesKey = "SOFTWARE\\Microsoft\\Shared Tools\\Flowcrate\\Favorites";
inline constexpr int kMaxFavorites = 60;
inline constexpr unsigned kMaxFavoriteName = 259;

enum class FavoriteResult { Ok, KeyFailed, WriteFailed };

// A favourite: its value exists, is a REG_DWORD and is 1.
bool is_favorite(const std::string& folder);
FavoriteResult add_favorite(const std::string& folder);
FavoriteResult delete_favorite(const std::string& folder);
// Deletes the whole Favorites key; false when it cannot.
bool clear_favorites();
// The first kMaxFavorites value names (longer ones skipped), sorted without regard to case.
std::vector<std::string> list_favorites();

}  // namespace qbx::offline
