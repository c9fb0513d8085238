/*
 * Checks CXML::Sort on lists built in memory by comparing the space-joined titles after each call.
 * It covers every key and order, folders and playlists moved to the front, stability for equal
 * keys, and a large mixed list that must stay a permutation.
 */
#include <gtest/gtest.h>

#include "common/xml/xml.h"

namespace qbx::common {
namespace {

struct Row {
  std::int32_t kind;
  const char* title;
  const char* field = "";  // the field the key sorts by (or Track)
  int tagged = 0;
};

// field names the CXMLItem member that receives Row::field; a null pointer leaves every such
// member empty.
CXML make(std::initializer_list<Row> rows, std::string CXMLItem::*field) {
  CXML list;
  for (const Row& r : rows) {
    CXMLItem i;
    i.Kind = r.kind;
    i.TITLE = r.title;
    if (field) i.*field = r.field;
    i.TagsRead = r.tagged;
    list.items.push_back(i);
  }
  return list;
}

std::string titles(const CXML& list) {
  std::string out;
  for (const auto& i : list.items) out += std::string(out.empty() ? "" : " ") + i.TITLE;
  return out;
}

TEST(Sort, OrdersByEachKeyThenFoldersFirst) {
  struct Case {
    const char* name;
    CXML list;
    int key, order, track;
    const char* expected;
  } cases[] = {
      {"title asc", make({{kKindMusic, "b"}, {kKindFolder, "z"}, {kKindMusic, "a"}, {kKindPlaylist, "y"}}, nullptr),
       1, 1, 0, "z y a b"},
      {"title desc, case ignored", make({{kKindMusic, "a"}, {kKindMusic, "C"}, {kKindMusic, "b"}}, nullptr), 1, 0, 0, "C b a"},
      {"plays asc", make({{kKindMusic, "e", ""}, {kKindMusic, "nine", "9"}, {kKindMusic, "ten", "10"}}, &CXMLItem::PLAYCOUNTS),
       5, 1, 0, "ten nine e"},
      {"plays desc", make({{kKindMusic, "e", ""}, {kKindMusic, "nine", "9"}, {kKindMusic, "ten", "10"}}, &CXMLItem::PLAYCOUNTS),
       5, 0, 0, "ten nine e"},
      {"rating asc", make({{kKindMusic, "five", "5"}, {kKindMusic, "one", "1"}}, &CXMLItem::FAVORITES), 6, 1, 0, "one five"},
      {"rating desc", make({{kKindMusic, "one", "1"}, {kKindMusic, "five", "5"}}, &CXMLItem::FAVORITES), 6, 0, 0, "five one"},
      {"tracks", make({{kKindMusic, "a", "10", 1}, {kKindMusic, "b", "2", 1}}, &CXMLItem::Track), 1, 1, 1, "b a"},
      {"tagged and untagged by title", make({{kKindMusic, "b", "1", 1}, {kKindMusic, "a", "2", 0}}, &CXMLItem::Track), 1, 1, 1, "a b"},
      {"last play as text", make({{kKindMusic, "x", "12/01/07 10:00"}, {kKindMusic, "y", "01/05/08 10:00"}}, &CXMLItem::LASTPLAYTIME),
       4, 1, 0, "y x"},
      {"one item shuffled", make({{kKindMusic, "only"}}, nullptr), 3, 1, 0, "only"},
      {"unknown key moves folders only", make({{kKindMusic, "b"}, {kKindFolder, "z"}, {kKindMusic, "a"}, {kKindPlaylist, "y"}}, nullptr),
       9, 1, 0, "z y b a"},
  };
  // The expected orders follow from the rows. The folder z precedes the playlist y. For plays,
  // both orders put the highest count first and the empty count last. Tracks 2 and 10 compare as
  // numbers. A tagged and an untagged item fall back to titles. The dates 12/01/07 and 01/05/08
  // compare as text, so y's comes first.
  for (auto& c : cases) {
    EXPECT_EQ(c.list.Sort(c.key, c.order, c.track), 1);
    EXPECT_EQ(titles(c.list), c.expected) << c.name;
  }
}

TEST(Sort, KeepsEqualItemsInOrderAndDates) {
  CXML list;
  for (int i = 0; i < 5; ++i) {
    CXMLItem item;
    item.Kind = kKindMusic;
    item.TITLE = std::to_string(i);
    item.FileTime = i % 2;
    list.items.push_back(item);
  }
  // FileTime alternates 0,1,0,1,0. Ascending keeps equal times in input order, giving 0 2 4 1 3;
  // descending that result then gives 1 3 0 2 4.
  list.Sort(2, 1, 0);
  EXPECT_EQ(titles(list), "0 2 4 1 3");
  list.Sort(2, 0, 0);
  EXPECT_EQ(titles(list), "1 3 0 2 4");
}

TEST(Sort, ShuffleAndTrackOrderStayInsideTheList) {
  // Mixed tagged and untagged items make an order that is not strict weak; the sort
  // must still end with every item once.
  CXML list;
  for (int i = 0; i < 2000; ++i) {
    CXMLItem item;
    item.Kind = i % 7 == 0 ? kKindFolder : kKindMusic;
    item.TITLE = std::to_string((i * 7919) % 1000);
    item.Track = std::to_string((i * 31) % 17);
    item.TagsRead = i % 3 == 0;
    item.PATH = std::to_string(i);
    list.items.push_back(item);
  }
  // The keys are 1 (tracks, with the flag) and 3 (shuffle). PATH holds each item's index, so
  // seeing all 2000 indices means no item was lost or duplicated.
  for (int key : {1, 3}) {
    list.Sort(key, 1, 1);
    std::vector<bool> seen(2000);
    for (const auto& i : list.items) seen[static_cast<std::size_t>(std::stoi(i.PATH))] = true;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 2000);
    EXPECT_EQ(list.items.front().Kind, kKindFolder);
  }
}

}  // namespace
}  // namespace qbx::common
