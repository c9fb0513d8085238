#pragma once
// The text of one registry file: regedit's 5.00 syntax in UTF-8. One file holds one root
// key ("HKEY_LOCAL_MACHINE", ...) and every key below it, each key a "[ROOT\path]"
// section followed by its values:
//   "name"="text"          REG_SZ
//   "name"=dword:0000002a  REG_DWORD
//   "name"=hex:01,02       REG_BINARY
//   "name"=hex(N):..       any other type N (hex(2), hex(7) and hex(1) carry UTF-16LE text)
//   @=...                  the key's default value
// Long hex lists continue on the next line after a trailing "\". Lines starting with ";"
// are comments. Names of keys and values compare without regard to case; the first
// spelling is kept.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/base/win_types.h"

namespace qbx::sys {

// Registry value types, with Windows' numbers.
constexpr DWORD kRegNone = 0;
constexpr DWORD kRegSz = 1;
constexpr DWORD kRegExpandSz = 2;
constexpr DWORD kRegBinary = 3;
constexpr DWORD kRegDword = 4;
constexpr DWORD kRegMultiSz = 7;
constexpr DWORD kRegQword = 11;

// Limits of Windows' registry, enforced on input.
constexpr std::size_t kMaxRegKeyName = 255;      // characters of one key name
constexpr std::size_t kMaxRegValueName = 16383;  // characters of one value name
constexpr std::size_t kMaxRegKeyDepth = 512;     // levels below the root
constexpr std::size_t kMaxRegFileSize = 64u << 20;

struct RegValue {
  std::string name;  // "" is the default value
  DWORD type = kRegNone;
  // As the 8-bit calls give it: text types hold UTF-8, with their terminating zeros.
  std::vector<BYTE> data;
};

struct RegKeyNode {
  std::string name;
  std::vector<RegValue> values;
  std::vector<std::unique_ptr<RegKeyNode>> subkeys;

  RegKeyNode* find_subkey(std::string_view key_name) const;
  RegValue* find_value(std::string_view value_name);
  const RegValue* find_value(std::string_view value_name) const;
  // The subkey of that name, made when missing; created tells which.
  RegKeyNode& get_or_add_subkey(std::string_view key_name, bool* created = nullptr);
  // False when there was none.
  bool remove_subkey(std::string_view key_name);
  bool remove_value(std::string_view value_name);
  void set_value(std::string_view value_name, DWORD type, std::vector<BYTE> data);
  std::unique_ptr<RegKeyNode> clone() const;
};

// Parses a whole file of root `root_name`. The error names the line and what is wrong.
Result<std::unique_ptr<RegKeyNode>> parse_reg_file(std::string_view text, std::string_view root_name);
// The file's text: the header line, then every key depth-first in its order, each with
// its values; a key with no values still gets its section so that it survives.
std::string format_reg_file(const RegKeyNode& root, std::string_view root_name);

}  // namespace qbx::sys
