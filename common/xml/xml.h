#pragma once
// The list of media items with its file form, the item-list document: a UTF-8 XML file
// whose Root element carries the pairs as attributes and one child element per item.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/xml/xml_item.h"

namespace qbx::common {

// Flags of UpdatePlayStats.
enum : int {
  kPlayOneMore = 1,
  kPlayedNow = 2,
  kRatingUp = 4,
  kRatingDown = 8,
  kCopyPlayStats = 16,
};

// The play statistics UpdatePlayStats reads and hands back.
struct PlayStats {
  std::string PLAYCOUNTS;
  std::string FAVORITES;
  std::string LASTPLAYTIME;
};

// Lists larger than this are refused by the loaders.
constexpr std::uint64_t kMaxListFileBytes = 256ull << 20;

class CXML {
 public:
  CXML() = default;
  ~CXML() = default;

  // Both lists are public: callers read and change them by index.
  std::vector<CXMLItem> items;
  std::vector<CXMLPair> pairs;

  // Empties the item list (not the pair list: the file's pairs are appended) and reads
  // the file; legacy 0 reads the current form, non-zero the legacy form. 1 or 0.
  int Load(const std::string& path, int legacy = 0);
  // Writes both lists as a current-form document, replacing the file; 1 or 0.
  int Save(const std::string& path, int unused = 0);
  int RemoveAll();
  // title may be null or empty; size and file_time may be null (both are then read from
  // the file system). Always 1.
  int AddFile(std::int32_t kind, const std::string& path, std::int32_t protection,
              const char* title, const std::int64_t* size, const std::int64_t* file_time);
  // Removes the first item of that path (exact first, then without regard to case); the
  // kind is not consulted. 1 when one was removed.
  int RemoveItem(std::int32_t kind, std::string_view path);
  // mode 0: some item's TITLE equals text; else some FOLDER item's PATH equals text;
  // letter case ignored.
  int FindItem(std::string_view text, int mode) const;
  // The menu pages' escape tokens replaced by the characters they stand for.
  static std::string UnescapePath(std::string_view text);
  // Updates one MUSIC item of a list file (flags above) and hands its three texts back
  // in stats; 1 or 0.
  static int UpdatePlayStats(const std::string& list_path, std::string_view item_path,
                             int flags, PlayStats* stats);

  // Appends a pair (a missing value is empty); 1.
  int AddPair(std::string_view name, std::string_view value = {});
  // The value of the first pair whose name equals name exactly; 0 and out untouched
  // when there is none.
  int GetPair(std::string_view name, std::string* out) const;
  // key 1 TITLE (or track with track_flag), 2 FileTime, 3 shuffle, 4 LASTPLAYTIME,
  // 5 PLAYCOUNTS, 6 FAVORITES; then folders and playlists move to the front. Always 1.
  int Sort(int key, int order, int track_flag);
};

}  // namespace qbx::common
