#pragma once
// CPlaylist: the entries (link and title) of an internet-radio playlist, PLS or ASX.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qbx::transcoder {

// A playlist is read up to this many bytes; the rest is ignored.
inline constexpr std::size_t kPlaylistMaxBytes = 1024 * 1024;

class CPlaylist {
 public:
  virtual ~CPlaylist() = default;

  // True when the lower-cased name holds ".pls", ".asx" or ".qbx" anywhere.
  bool IsPlaylistName(const std::string& name) const;

  // Reads the playlist file; 0 on success. An unreadable file gives its errno, a PLS list
  // without an entry count (or a negative one) -1, an ASX list that is not well-formed
  // XML S_FALSE (1). A first line that is neither form gives no entries and 0.
  int LoadPlaylist(const std::string& name, const std::string& path);
  // The same over text already read.
  int LoadPlaylistText(const std::string& name, std::string_view text);

  int GetEntryCount() const { return int(links_.size()); }
  // "" for an index outside the list.
  std::string GetEntryLink(int index) const;
  std::string GetEntryTitle(int index) const;
  const std::string& name() const { return name_; }

 private:
  int read_pls(std::string_view text);
  int read_asx(std::string_view text);

  std::string name_;
  // Parallel: entry i is links_[i] with titles_[i].
  std::vector<std::string> links_;
  std::vector<std::string> titles_;
};

}  // namespace qbx::transcoder
