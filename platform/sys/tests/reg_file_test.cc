/*
 * Tests the reader and writer for text registry exports headed "Windows Registry Editor Version
 * 5.00", all under one given root key. parse_reg_file turns text into a tree of RegKeyNode holding
 * RegValue entries, each with a type and raw bytes, and format_reg_file writes such a tree back.
 * The tests check each value kind, and a round trip that must reproduce the text exactly. They
 * also check that malformed input is rejected with a message mentioning a line, and that key and
 * value names match without regard to case.
 */
#include <gtest/gtest.h>

#include "platform/sys/reg_file.h"

namespace qbx::sys {
namespace {

// The one root given to both parse and format; a file naming another root is refused.
constexpr const char* kRoot = "HKEY_LOCAL_MACHINE";

// Copies characters as bytes, so string_view lengths that include embedded zeros carry the
// terminators the expected data needs.
std::vector<BYTE> bytes(std::string_view s) { return std::vector<BYTE>(s.begin(), s.end()); }

TEST(RegFile, ParsesEveryKindOfValue) {
  // The text opens with a UTF-8 byte order mark and uses CRLF line ends, a comment line and a hex
  // list continued with a trailing backslash, all of which must be accepted.
  auto parsed = parse_reg_file(
      "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
      "\r\n"
      "; a comment\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick]\r\n"
      "@=\"default\"\r\n"
      "\"Path\"=\"C:\\\\x \\\"q\\\"\"\r\n"
      "\"Count\"=dword:0000002A\r\n"
      "\"Guid\"=hex:50,e6,51,c2,f5,2f,b1,4d,\\\r\n"
      "  82,35,ab,35,bd,ca,f9,5e\r\n"
      "\"Exp\"=hex(2):25,00,41,00,25,00,00,00\r\n"
      "\"Q\"=hex(b):01,00,00,00,00,00,00,00\r\n"
      "\"Empty\"=hex:\r\n",
      kRoot);
  ASSERT_TRUE(parsed) << parsed.error().message;
  const RegKeyNode& root = **parsed;
  // Lookups ignore case, so spellings unlike the section header still find the key.
  RegKeyNode* key = root.find_subkey("software")->find_subkey("TARNWICK");
  ASSERT_NE(key, nullptr);
  // The default value is named by the empty string, and string data is stored with its terminating
  // zero.
  EXPECT_EQ(key->find_value("")->data, bytes(std::string_view("default\0", 8)));
  EXPECT_EQ(key->find_value("path")->data, bytes(std::string_view("C:\\x \"q\"\0", 9)));
  EXPECT_EQ(key->find_value("count")->type, kRegDword);
  // dword:0000002A is stored little-endian: 0x2A, then three zero bytes.
  EXPECT_EQ(key->find_value("count")->data, (std::vector<BYTE>{0x2A, 0, 0, 0}));
  // The continued hex list joins across both lines into 16 bytes.
  EXPECT_EQ(key->find_value("guid")->data.size(), 16u);
  EXPECT_EQ(key->find_value("guid")->data[15], 0x5E);
  EXPECT_EQ(key->find_value("exp")->type, kRegExpandSz);
  // The eight bytes given in the file come out as the four narrow bytes "%A%" plus a zero.
  EXPECT_EQ(key->find_value("exp")->data, bytes(std::string_view("%A%\0", 4)));
  EXPECT_EQ(key->find_value("q")->type, kRegQword);
  // hex: with nothing after it gives a value with empty data, not an error.
  EXPECT_TRUE(key->find_value("empty")->data.empty());
}

TEST(RegFile, FormatReadsBackTheSame) {
  RegKeyNode root;
  root.name = kRoot;
  // The tree includes a non-ASCII key name, a value name with a quote and a backslash, a newline
  // inside a string, a string without a terminator and a 2-byte DWORD, all of which must survive
  // the text form unchanged.
  RegKeyNode& k = root.get_or_add_subkey("SOFTWARE").get_or_add_subkey("Ümlaut Key");
  k.set_value("", kRegSz, bytes(std::string_view("x\0", 2)));
  k.set_value("Multi", kRegMultiSz, bytes(std::string_view("a\0bé\0\0", 7)));
  k.set_value("Line", kRegSz, bytes(std::string_view("two\nlines\0", 10)));
  k.set_value("NoZero", kRegSz, bytes("abc"));
  k.set_value("Quote\"Name\\", kRegDword, {1, 2, 3, 4});
  k.set_value("Short", kRegDword, {1, 2});
  k.set_value("Big", kRegBinary, std::vector<BYTE>(300, 0xAB));
  root.get_or_add_subkey("Empty");
  std::string text = format_reg_file(root, kRoot);
  auto again = parse_reg_file(text, kRoot);
  ASSERT_TRUE(again) << again.error().message << "\n" << text;
  // Formatting the parsed tree must give back the same text byte for byte.
  EXPECT_EQ(format_reg_file(**again, kRoot), text);
  // Ümlaut KEY differs from the stored name only in the case of ASCII letters.
  const RegKeyNode* k2 = (*again)->find_subkey("software")->find_subkey("Ümlaut KEY");
  ASSERT_NE(k2, nullptr);
  // Each value is found by name and keeps its type and bytes through the round trip.
  for (const auto& v : k.values) {
    const RegValue* w = k2->find_value(v.name);
    ASSERT_NE(w, nullptr) << v.name;
    EXPECT_EQ(w->type, v.type) << v.name;
    EXPECT_EQ(w->data, v.data) << v.name;
  }
  EXPECT_NE((*again)->find_subkey("empty"), nullptr);
  // Long hex lists are wrapped as regedit wraps them.
  for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
    end = text.find('\n', start);
    if (end == std::string::npos) break;
    // No line, measured up to its newline, exceeds 80 characters; the 300-byte binary value is
    // what forces the wrapping.
    EXPECT_LE(end - start, 80u);
  }
}

TEST(RegFile, RefusesWhatIsNotARegistryFile) {
  // Each entry must be refused. The list covers an empty text, an older header, a dword too long
  // for 32 bits, a hex list ending in a continuation, a hex byte that is not two digits,
  // odd-length hex(2) data, an unterminated string, an unknown escape, a value deletion and an
  // unquoted name.
  const char* bad[] = {
      "",
      "REGEDIT4\n",
      "Windows Registry Editor Version 5.00\n\"v\"=dword:1\n",                         // value before a key
      "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\x]\n",                 // another root
      "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\a\\\\b]\n",           // empty key name
      "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\a\n",                 // no ']'
      "Windows Registry Editor Version 5.00\n[-HKEY_LOCAL_MACHINE\\a]\n",               // a deletion
      "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\a]\n\"v\"=dword:123456789\n",
      "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\a]\n\"v\"=hex:1,2,\\\n",
      "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\a]\n\"v\"=hex:123\n",
      "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\a]\n\"v\"=hex(2):41\n",
      "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\a]\n\"v\"=\"open\n",
      "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\a]\n\"v\"=\"bad\\escape\"\n",
      "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\a]\n\"v\"=-\n",
      "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\a]\nv=dword:1\n",
  };
  for (const char* text : bad) {
    auto parsed = parse_reg_file(text, kRoot);
    EXPECT_FALSE(parsed) << text;
    if (!parsed) {
      // The message must mention a line, so it points into the file.
      EXPECT_NE(parsed.error().message.find("line"), std::string::npos);
    }
  }
}

TEST(RegFile, KeyNamesCompareWithoutCaseAndKeepTheFirstSpelling) {
  auto parsed = parse_reg_file(
      "Windows Registry Editor Version 5.00\n\n[hkey_local_machine\\Software\\A]\n\"X\"=dword:1\n\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\a]\n\"x\"=dword:2\n",
      kRoot);
  ASSERT_TRUE(parsed) << parsed.error().message;
  // They merge into one subtree kept under the first spelling, Software, and the later x replaces
  // X's data while the name stays X.
  ASSERT_EQ((*parsed)->subkeys.size(), 1u);
  const RegKeyNode* a = (*parsed)->subkeys[0]->find_subkey("A");
  EXPECT_EQ((*parsed)->subkeys[0]->name, "Software");
  ASSERT_EQ(a->values.size(), 1u);
  EXPECT_EQ(a->values[0].name, "X");
  EXPECT_EQ(a->values[0].data[0], 2);
}

}  // namespace
}  // namespace qbx::sys
