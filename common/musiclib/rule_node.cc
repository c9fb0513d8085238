/*
 * Sorts songs into one list each by rule: a rule matches a song whose attribute named first equals
 * second, or has any value when second is the all-values marker. A match files the song into the
 * CXML list, marks the node touched and adds the list's file name to the song's text. LoadRule
 * rebuilds a rule from the pairs stored in a saved list, and SavebyMSXML stores them back beside
 * the items before writing the file. A FolderNode takes no songs and starts touched, so it is
 * written under its own FileName.
 */
#include "common/musiclib/rule_node.h"

#include "common/musiclib/bounded_file.h"
#include "common/musiclib/map_format.h"
#include "common/musiclib/xml_map.h"
#include "common/utility/utility.h"
#include "platform/base/text.h"

namespace qbx::common {
namespace {

constexpr const char* kCurrentFolder = "CurrentFolder";
constexpr const char* kFavorites = "FAVORITES";
constexpr const char* kMatchAll = "MatchAll";
constexpr const char* kYes = "yes";
constexpr const char* kNo = "no";

// A list is written only inside the library folder.
bool plain_file_name(std::string_view name) {
  // Rejects the empty name, "." and "..", and any name holding a slash, so folder + "/" + name
  // stays one entry directly in folder.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

}  // namespace

RuleNode::RuleNode() { BuildDefaultNode(); }

RuleNode::RuleNode(std::string_view first_, std::string_view second_, std::string_view index_, int foldermode_,
                   std::string_view third_)
    : RuleNode(first_, second_, index_, foldermode_, third_, true) {}

RuleNode::RuleNode(std::string_view first_, std::string_view second_, std::string_view index_, int foldermode_,
                   std::string_view third_, bool id_for_second)
    : first(first_), second(second_), third(third_), index(index_), foldermode(foldermode_) {
  // Gives second its pairing in the name map; the returned id is not needed here.
  if (id_for_second) {
    std::string id;
    XmlMapGetId(second, id);
  }
  BuildDefaultNode();
  // A rule for every value of first is marked MatchAll=yes in its list.
  if (second == map_format::kAllValues) AddNodePair(kMatchAll, kYes);
}

void RuleNode::BuildDefaultNode() {
  AddNodePair(kCurrentFolder, kFavorites);
  CUtility::Trace("BuildDefaultNode\n");
}

bool RuleNode::Parse(LibraryNode& song) {
  CUtility::Trace("Parse\n");
  std::string value;
  // A song lacking the attribute matches no rule, not even an all-values one.
  if (!song.GetAttribute(first, value)) return false;
  if (second != map_format::kAllValues && second != value) return false;
  Touched = true;
  song.WriteSong(list, foldermode, third);
  song.AppendAttribute(list);
  song.AppendText(ListFileName());
  // A folder-mode list, such as a genre list whose items are artists, reports false, so true means
  // a song list took the song.
  return foldermode == 0;
}

bool RuleNode::LoadRule(const std::string& path) {
  CXML read;
  loaded_ = FileWithinLimit(path, map_format::kMaxFileBytes) && read.Load(path) == 1;
  if (loaded_) {
    list.items = std::move(read.items);
    list.pairs.insert(list.pairs.end(), read.pairs.begin(), read.pairs.end());
    auto slash = path.rfind('/');
    loaded_name_ = slash == std::string::npos ? path : path.substr(slash + 1);
  }
  // AddNodePair may append to list.pairs, so the count is fixed first and each pair is copied, not
  // referenced.
  const std::size_t count = list.pairs.size();
  for (std::size_t i = 0; i < count; ++i) {
    const CXMLPair pair = list.pairs[i];
    AddNodePair(pair.name, pair.value);
    if (pair.name == "first") first = pair.value;
    else if (pair.name == "second") second = pair.value;
    else if (pair.name == "third") third = pair.value;
    else if (pair.name == "index") index = pair.value;
    else if (pair.name == "foldermode") foldermode = pair.value == kYes ? 1 : 0;
  }
  return true;
}

std::string RuleNode::ListFileName() {
  // Second "*" with first "X1" gives "X1.XML"; any other second gives the group name built from
  // first and second.
  std::string name = second == map_format::kAllValues ? first + ".XML" : GroupListName(first, second);
  // When the file was read as "x1.xml" and the rule's own name is "X1.XML", the list is written
  // back over "x1.xml" rather than into a second file.
  if (!loaded_name_.empty() && base::ci_equal(loaded_name_, name)) return loaded_name_;
  return name;
}

void RuleNode::AddItem(const std::string& title, const std::string& path) {
  list.AddFile(kKindFolder, path, 0, title.c_str(), nullptr, nullptr);
}

int RuleNode::SaveNodes(const std::string& folder) {
  if (Touched) {
    Touched = false;
    // Touched stays set after a write that succeeds and is cleared when the write fails.
    if (SavebyMSXML(folder)) Touched = true;
  }
  return 1;
}

int RuleNode::SavebyMSXML(const std::string& folder) {
  // The rule's pairs go into the list on each call, ahead of the write, so a later LoadRule can
  // rebuild the rule.
  AddNodePair("ItemName", second == map_format::kAllValues ? first : second);
  AddNodePair("first", first);
  AddNodePair("second", second);
  AddNodePair("third", third);
  AddNodePair("foldermode", foldermode ? kYes : kNo);
  AddNodePair("index", index);
  std::string name = ListFileName();
  if (!plain_file_name(name)) {
    CUtility::Trace("CXML::Save==> Failure:SaveDocument:%s\n", name.c_str());
    return 0;
  }
  return list.Save(folder + "/" + name);
}

// Starts touched so that SaveNodes writes the list on each save.
FolderNode::FolderNode() { Touched = true; }

FolderNode::FolderNode(std::string file_name, std::string_view first_, std::string_view second_,
                       std::string_view index_)
    : RuleNode(first_, second_, index_, 0, "", false), FileName(std::move(file_name)) {
  Touched = true;
  AddNodePair(kMatchAll, kYes);
}

}  // namespace qbx::common
