#pragma once
// The item list the menu page shows (Temp/tmpitem_list.xml of the work folder): a
// folder, a playlist, a music-library list or the start view.
#include <string>

#include "common/xml/xml.h"
#include "uiengine/box/box_config.h"
#include "uiengine/settings/settings_block.h"

namespace qbx::uiengine {

constexpr std::size_t kMaxChannelTitleUnits = 127;
constexpr std::size_t kMaxChannelFileBytes = 4096;

// kind: 1 pictures, 2 videos, 3 music, 4 radio. The result is the save's (1 / 0).
int PrepareDirectoryInfo(int kind, const std::string& work_folder, const std::string& folder,
                         const SettingsBlock& block, const BoxConfig& box, int sort_kind, int direction);

// Keeps the items of a music-library list that the navigation path leads to.
void AdjustXMLContent(common::CXML& list, const std::string& navigation, const std::string& music_db);
// 1 when every list the navigation path names (after the first) holds the item's value.
int MatchesNavigationPath(const common::CXMLItem& item, const std::string& navigation, const std::string& music_db);
// 1 when every component of the navigation path after the first names a root pair of
// the list file.
int HasNavigationPairs(const std::string& list_file, const std::string& navigation);
// The "ItemName" pair of the list file in the folder ("" when absent).
void GetListItemName(const std::string& folder, const std::string& list_file, std::string& out);

}  // namespace qbx::uiengine
