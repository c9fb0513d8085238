#pragma once
// Once per PC: the data root with copies of the installed "users" and "image" trees, the
// shared radio folder with the default stations, and the radio favourites file.
#include <string>

#include "common/shared_names.h"

namespace qbx::startsvc {

constexpr char kDataRootName[] = "Tranwick Quorvale";
constexpr char kRadioCategory[] = "RadioIO";
constexpr const char* kRadioFavouritesName = names::kRadioFavoritesFile;
constexpr const char* kFavouritesMutex = names::kFavoritesMutex;

// The data root of this OS version, or "" when the system gives no folder for it.
std::string data_root_path();

// Runs only when the data root is missing; own_folder is QbxStart's folder.
void FirstRun(const std::string& own_folder);

// The radio favourites document pointing at the given folder, byte for byte.
std::string radio_favourites_document(const std::string& folder_path);

}  // namespace qbx::startsvc
