#pragma once
// One grouping list of the music library and the rule that decides which songs enter
// it. A FolderNode is a fixed list (the favourites, the playlists) that takes no songs.
#include <string>
#include <string_view>

#include "common/musiclib/library_node.h"
#include "common/xml/xml.h"

namespace qbx::common {

class RuleNode {
 public:
  RuleNode();
  RuleNode(std::string_view first, std::string_view second, std::string_view index, int foldermode,
           std::string_view third);
  virtual ~RuleNode() = default;
  RuleNode(const RuleNode&) = delete;
  RuleNode& operator=(const RuleNode&) = delete;

  // Files the song when it has the rule's value; true when a song list took it.
  virtual bool Parse(LibraryNode& song);
  // Reads the list and its rule from the file; true even when the file does not load.
  virtual bool LoadRule(const std::string& path);
  virtual std::string ListFileName();

  void BuildDefaultNode();
  void AddNodePair(std::string_view name, std::string_view value) { list.AddPair(name, value); }
  void AddItem(const std::string& title, const std::string& path);
  std::string GetIndex() const { return index; }
  // Writes the list into folder when touched; always 1.
  int SaveNodes(const std::string& folder);
  // Adds the rule's pairs and writes folder/ListFileName(); 1 or 0.
  int SavebyMSXML(const std::string& folder);

  // Whether the last LoadRule read its file.
  bool loaded() const { return loaded_; }

  bool Touched = false;
  CXML list;
  std::string first;
  std::string second;
  std::string third;
  std::string index = "rule";
  int foldermode = 0;

 protected:
  // id_for_second false: a folder node's list has a name of its own, and its second may
  // itself be an id, which must not be paired again.
  RuleNode(std::string_view first, std::string_view second, std::string_view index, int foldermode,
           std::string_view third, bool id_for_second);

  // The file name the list was read from: written back under it where the rule's own
  // name differs only in letter case.
  std::string loaded_name_;
  bool loaded_ = false;
};

class FolderNode : public RuleNode {
 public:
  FolderNode();
  FolderNode(std::string file_name, std::string_view first, std::string_view second, std::string_view index);

  bool Parse(LibraryNode& /*song*/) override { return false; }
  std::string ListFileName() override { return FileName; }

  std::string FileName;
};

}  // namespace qbx::common
