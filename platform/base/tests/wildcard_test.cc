/*
 * Checks wildcard_match against a table of pattern, name and expected result. The cases pin the
 * rules beyond plain globbing: "*.*" and a trailing ".*" accept names without a dot, letters match
 * across case, and "?" may take no character at the end of the name or before a dot that the
 * pattern also has, but nowhere else, so "a?b" rejects "ab".
 */
#include <gtest/gtest.h>

#include "platform/base/wildcard.h"

namespace qbx::base {
namespace {

TEST(Wildcard, MatchesAsTheOriginalPlatformDid) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "README", true},      {"*.*", "a.b.c", true},       {"*", "", true},
      {"*.htm?", "x.htm", true},    {"*.htm?", "x.html", true},   {"*.htm?", "x.htmls", false},
      {"*.XML", "list.xml", true},  {"*.xml", "list.xmlx", false}, {"a?c", "abc", true},
      {"a?c", "ac", false},         {"*.mp3", "song.mp3", true},  {"*.mp3", ".mp3", true},
      {"osd*.bin", "OSD_1.BIN", true}, {"readme.*", "readme", true}, {"readme.*", "readme.txt", true},
      {"*a*b", "xxaxxb", true},     {"*a*b", "xxaxxbx", false},   {"", "", true},
      {"", "a", false},             {"abc", "ab", false},        {"\xC3\xA4*", "\xC3\xA4x", true},
      {"*.xml?", "OSDGraphicPositions.XML", true}, {"a?.txt", "a.txt", true}, {"a?.txt", "ab.txt", true},
      {"a?.txt", "abc.txt", false}, {"a??.t", "a.t", true},
      {"a?b", "ab", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
  }
}

}  // namespace
}  // namespace qbx::base
