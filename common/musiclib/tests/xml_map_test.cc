/*
 * Tests CXMLMap on its own. The cases cover the order in which ids are handed out, lookups in both
 * directions, what Save leaves out and how it orders and escapes entries, reading files written by
 * other programs, and bad files that must leave the map as it was. The last test goes through the
 * wrappers of the process-wide map instead of a local one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/musiclib/xml_map.h"
#include "testkit/temp_dir.h"

namespace qbx::common {
namespace {

using testkit::read_file;
using testkit::write_file;

// The id that this map gives text, made on first use.
std::string id_of(CXMLMap& map, std::string_view text) {
  std::string id;
  map.GetOrCreateId(text, id);
  return id;
}

// Wraps MAP entries in the same declaration and Root element that SaveText writes.
std::string map_file(std::string_view entries) {
  return "<?xml version='1.0' encoding='UTF-8' standalone='yes'?>\n<Root>" + std::string(entries) + "</Root>\n";
}

// The counter starts at 0: "Abbey Road" gets S00000 and "Rock" gets S00001. SetPair with S00003
// does not move the counter. "a" then gets S00002. For "b", S00003 is already a key (the reverse
// entry made by SetPair), so it is skipped and "b" gets S00004.
TEST(XmlMap, IdsAndPairsInBothDirections) {
  CXMLMap map;
  EXPECT_EQ(id_of(map, "Abbey Road"), "S00000");
  EXPECT_EQ(id_of(map, "Rock"), "S00001");
  EXPECT_EQ(id_of(map, "Abbey Road"), "S00000");
  map.SetPair("The Beatles", "S00003");
  std::string out = "untouched";
  EXPECT_EQ(map.GetValue("The Beatles", out), 1);
  EXPECT_EQ(out, "S00003");
  EXPECT_EQ(map.Lookup("S00003", out), 1);
  EXPECT_EQ(out, "The Beatles");
  out = "untouched";
  // A miss returns 0 and leaves out as it was.
  EXPECT_EQ(map.Lookup("Jazz", out), 0);
  EXPECT_EQ(out, "untouched");
  // The counter passes over an id that is already taken.
  EXPECT_EQ(id_of(map, "a"), "S00002");
  EXPECT_EQ(id_of(map, "b"), "S00004");
}

// ":ALBUM_S00000.XML" and "PlayList" are partners but not ids, so each text gets a new id. The
// second call then returns that same id, because the text's partner is now an id.
TEST(XmlMap, PartnerThatIsNotAnIdGetsAnId) {
  CXMLMap map;
  map.SetPair("/music/x.mp3", ":ALBUM_S00000.XML");
  map.SetPair("Name", "PlayList");
  for (const char* text : {"/music/x.mp3", "Name", "PlayList"}) {
    std::string id = id_of(map, text);
    EXPECT_TRUE(IsShortId(id)) << text << " -> " << id;
    EXPECT_EQ(id_of(map, text), id);
  }
  // At least five digits are needed: "S0001" has four. Trailing letters fail; six digits pass.
  EXPECT_FALSE(IsShortId("S0001"));
  EXPECT_FALSE(IsShortId("S00001x"));
  EXPECT_TRUE(IsShortId("S123456"));
}

// The "*" pair and the "" pair are left out in both directions. Entries come out in byte order of
// their keys: '/' sorts before ':', and ':' before 'R'. The 400-character path is read back whole.
TEST(XmlMap, SavesInKeyOrderWithoutEmptyOrAllAndReadsBack) {
  testkit::TempDir dir;
  std::string path = (dir.path() / "map_map.xml").string();
  CXMLMap map;
  std::string long_path = "/music/" + std::string(400, 'x') + ".mp3";
  map.SetPair("Rock & <Roll>", "S00001");
  map.SetPair("*", "S00002");
  map.SetPair(long_path, ":ALBUM_S00001.XML");
  map.SetPair("", "S00009");
  ASSERT_EQ(map.Save(path), 1);
  std::string bytes = read_file(path);
  EXPECT_EQ(bytes.rfind("<?xml version='1.0' encoding='UTF-8' standalone='yes'?>\n<Root>", 0), 0u);
  EXPECT_EQ(bytes.find("<First>*</First>"), std::string::npos);
  EXPECT_EQ(bytes.find("<Second>*</Second>"), std::string::npos);
  EXPECT_EQ(bytes.find("<First></First>"), std::string::npos);
  EXPECT_LT(bytes.find("<First>/music/"), bytes.find("<First>:ALBUM_S00001.XML"));
  // '&', '<' and '>' are written as entity references.
  EXPECT_LT(bytes.find("<First>:ALBUM"), bytes.find("<First>Rock &amp; &lt;Roll&gt;</First>"));

  CXMLMap back;
  ASSERT_EQ(back.Load(path), 1);
  std::map<std::string, std::string, std::less<>> expected = {
      {"Rock & <Roll>", "S00001"}, {"S00001", "Rock & <Roll>"},
      {long_path, ":ALBUM_S00001.XML"}, {":ALBUM_S00001.XML", long_path}};
  // Loading the same file a second time overwrites the same keys, so the entries do not change.
  EXPECT_EQ(back.entries(), expected);
  ASSERT_EQ(back.Load(path), 1);
  EXPECT_EQ(back.entries(), expected);
  // Only S00001 reached the file, so after loading, the next id is 2.
  EXPECT_EQ(back.next_id(), 2);
}

// Elements named "map" and "MAP" both count, and First is found even when nested inside <x>. The
// MAP with an empty Second is skipped, and OTHER is ignored. That leaves two entries.
TEST(XmlMap, LoadReadsFilesOfOtherWriters) {
  testkit::TempDir dir;
  std::string path = (dir.path() / "m.xml").string();
  // Element case, escape tokens, ids from another writer, nested text.
  write_file(path, map_file("<map><First>AC._----------.-_DC</First><Second>S00007</Second></map>"
                            "<MAP><x><First>S00007</First></x><Second>AC&amp;DC</Second></MAP>"
                            "<MAP><First>lone</First><Second></Second></MAP>"
                            "<OTHER><First>a</First><Second>b</Second></OTHER>"));
  CXMLMap map;
  ASSERT_EQ(map.Load(path), 1);
  std::string out;
  // The escaped First is unescaped when it is loaded, so Lookup finds the entry by its plain text.
  EXPECT_EQ(map.Lookup("AC&DC", out), 1);
  EXPECT_EQ(out, "S00007");
  EXPECT_EQ(map.entries().size(), 2u);
  // Loading moved the counter past S00007, so the next new id is S00008.
  EXPECT_EQ(id_of(map, "new"), "S00008");
}

// A file that is not XML, one cut short after 70 bytes, and one more than 64 MiB long all return 0
// without touching the map. A missing path and a folder path fail the same way.
TEST(XmlMap, BadFilesFailAndChangeNothing) {
  testkit::TempDir dir;
  CXMLMap map;
  map.SetPair("kept", "S00000");
  auto snapshot = map.entries();
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"not_xml", "MAP First Second"},
      {"truncated", map_file("<MAP><First>a</First><Second>b</Second></MAP>").substr(0, 70)},
      {"huge", map_file("<MAP><First>a</First><Second>b</Second></MAP>") + std::string((64u << 20) + 1, ' ')},
  };
  for (const Case& c : cases) {
    std::string path = (dir.path() / c.name).string();
    write_file(path, c.bytes);
    EXPECT_EQ(map.Load(path), 0) << c.name;
    EXPECT_EQ(map.entries(), snapshot) << c.name;
  }
  EXPECT_EQ(map.Load((dir.path() / "missing").string()), 0);
  EXPECT_EQ(map.Load(dir.str()), 0);

  // A MAP without Second ends the load; what came before it stays.
  std::string path = (dir.path() / "partial").string();
  // "a" is kept. The MAP for "b", which has no Second, stops the load, so "c" is never read.
  write_file(path, map_file("<MAP><First>a</First><Second>S00004</Second></MAP>"
                            "<MAP><First>b</First></MAP>"
                            "<MAP><First>c</First><Second>S00005</Second></MAP>"));
  EXPECT_EQ(map.Load(path), 0);
  std::string out;
  EXPECT_EQ(map.Lookup("a", out), 1);
  EXPECT_EQ(map.Lookup("c", out), 0);
  // The counter moves past S00004 even though the load failed, and S00000 from "kept" is below it,
  // so "d" gets S00005.
  EXPECT_EQ(id_of(map, "d"), "S00005");
}

// These calls share the one process-wide map. XmlMapSave returns 1 even when the target folder
// does not exist.
TEST(XmlMap, ProcessWrappers) {
  testkit::TempDir dir;
  std::string path = (dir.path() / "map_map.xml").string();
  XmlMapSet("Favorites", "FAVORITES");
  std::string out;
  EXPECT_EQ(XmlMapLookup("FAVORITES", out), 1);
  EXPECT_EQ(out, "Favorites");
  std::string id;
  XmlMapGetId("Pop", id);
  EXPECT_TRUE(IsShortId(id));
  EXPECT_EQ(XmlMapSave(path), 1);
  EXPECT_EQ(XmlMapSave((dir.path() / "no" / "such" / "map.xml").string()), 1);
  CXMLMap back;
  ASSERT_EQ(back.Load(path), 1);
  EXPECT_EQ(back.Lookup(id, out), 1);
  EXPECT_EQ(out, "Pop");
  EXPECT_EQ(XmlMapLoad(path), 1);
}

}  // namespace
}  // namespace qbx::common
