#pragma once
// The four favourites files that all boxes and the search tool share: one item-list
// document per media kind in the shared folder's Temp, created with a default folder
// and upgraded from the older document form.
#include <string>

#include "common/shared_names.h"

namespace qbx::common {

// Media kinds.
enum : int {
  kMediaPictures = 1,
  kMediaVideos = 2,
  kMediaMusic = 3,
  kMediaRadio = 4,
};

using names::kFavoritesMutex;
constexpr char kTvRecorderKey[] = "SOFTWARE\\Tarnwick\\Marlox32\\CODECS\\Varnquill";
constexpr char kTvRecorderValue[] = "VarnquillRecordFilePath";
constexpr std::size_t kUpgradeProbeChars = 1023;  // of the first line

// The favourites file name of a media kind ("pict_favs.xml", ...), or "" for none.
std::string FavoritesFileName(int kind);

struct DefaultFavorite {
  std::string path;
  std::string title;
};
// The folder a new favourites file lists, with its fall-backs.
DefaultFavorite DefaultFavoriteFolder(int kind);

// Creates the kind's favourites file of the shared folder beside the work folder when
// missing, and rewrites one of the older form. 1, or 0 when the mutex or a folder
// cannot be had.
int CheckXMLFavorites(int kind, const std::string& work_folder);

}  // namespace qbx::common
