#pragma once
// The shared radio folder and its station files: names cleaned from titles, the folder
// listings the page asks for, and one station file per call.
#include <functional>
#include <string>
#include <vector>

namespace radio {

// Result codes (string ids of the control's texts); 0 is success.
enum Code : int {
  kOk = 0,
  kUnknownError = 3,
  kNoValidLink = 4,
  kCannotCreateFolder = 5,
  kCannotCreateFile = 6,
  kCannotWriteFile = 7,
  kCannotOpenFolder = 8,
  kCannotOpenFile = 9,
  kInvalidName = 10,
};
constexpr int kReplaceQuestion = 11;
// The text of a code or of the question.
std::string code_text(int code);
// Told below the list when a playlist had more entries than were checked.
std::string left_out_note(long listed, long count);

constexpr std::size_t kMaxLink = 255;
constexpr std::size_t kMaxPath = 260;
// The path before ".qbx" is cut to this length (inside the name only).
constexpr std::size_t kMaxStationStem = 150;
constexpr const char* kStationExtension = ".qbx";

// The shared radio folder (created when missing), or "" when it cannot be had.
std::string shared_radio_folder();

// A title made into a name: CR or LF ends it, " * / : ? \ | are dropped, <tags> are
// dropped, a dot becomes a blank. Titles that are not UTF-8 are read as ISO-8859-1.
std::string clean_title(const std::string& title);
// The name a link gives when an entry has no title.
std::string name_from_link(const std::string& link);

// Listings of shared + parent: parent is "" or names led by "/" ("\" taken as "/"); an
// empty, "." or ".." name gives an empty listing. Sorted by name, letter case ignored.
bool listing_folder(const std::string& shared, const std::string& parent, std::string* folder);
std::vector<std::string> list_folders(const std::string& folder);  // sub-folders not led by "."
std::vector<std::string> list_files(const std::string& folder);    // regular files
// Station files of the folder and all sub-folders; no folder is entered twice.
long count_all_files(const std::string& folder);

// Asked when the station file exists: true replaces it.
using ReplaceQuestion = std::function<bool()>;

// Writes one station file, giving a code.
int write_station_file(const std::string& shared, const std::string& name, const std::string& category,
                       const std::string& link, const ReplaceQuestion& ask);

}  // namespace radio
