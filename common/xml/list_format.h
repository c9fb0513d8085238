#pragma once
// Element and attribute names of the item-list document, shared by its readers and
// its writer.
#include <cstdint>
#include <string_view>

namespace qbx::common::list_format {

constexpr std::string_view kDeclaration = "version='1.0' encoding='UTF-8' standalone='yes'";
constexpr const char* kRoot = "Root";
constexpr const char* kTitle = "TITLE";
constexpr const char* kPath = "PATH";
constexpr const char* kDate = "DATE";
constexpr const char* kDateString = "DATESTRING";
constexpr const char* kProtected = "PROTECTED";
constexpr const char* kSize = "SIZE";
constexpr const char* kDuration = "DURATION";
constexpr const char* kTag = "TAG";
constexpr const char* kSong = "SONG";
constexpr const char* kArtist = "ARTIST";
constexpr const char* kAlbum = "ALBUM";
constexpr const char* kYear = "YEAR";
constexpr const char* kGenre = "GENRE";
constexpr const char* kComment = "COMMENT";
constexpr const char* kPlayCounts = "PLAYCOUNTS";
constexpr const char* kLastPlayTime = "LASTPLAYTIME";
constexpr const char* kFavorites = "FAVORITES";
// The legacy form's document element names the current folder; it becomes this pair.
constexpr const char* kCurrentFolderPair = "CurrentFolder";
// Items whose kind has no name of its own.
constexpr const char* kOtherItem = "ITEM";

// Element name by kind 1..6.
constexpr const char* kKindNames[] = {"FOLDER", "MUSIC", "VIDEO", "PICTURE", "PLAYLIST", "RADIO"};
constexpr std::int32_t kFirstKind = 1;
constexpr std::int32_t kLastKind = 6;

}  // namespace qbx::common::list_format
