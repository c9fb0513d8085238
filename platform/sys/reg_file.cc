/*
 * Converts between regedit 5.00 text and a tree of RegKeyNode. parse_reg_file reads the text one
 * line at a time: each bracketed section walks down from the root, creating keys as needed, and
 * each value line is decoded into a type and bytes and stored on that section's key with
 * set_value. format_reg_file walks the tree depth-first through format_key and format_value,
 * picking the quoted, dword or hex form for each value. Text types are UTF-8 in the tree and
 * UTF-16LE only inside hex lists, so both directions convert at that boundary.
 */
#include "platform/sys/reg_file.h"

#include <cstdio>

#include "platform/base/text.h"

namespace qbx::sys {
namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
// Measured from the start of the value line, or from the two-space indent of a continuation line,
// so every wrapped line stays a little under 80 columns.
constexpr std::size_t kHexLineWidth = 76;  // regedit wraps hex lists near 80 columns

Error parse_error(std::size_t line, const std::string& what) {
  // Code 0 for every parse failure; failures differ only in their message.
  return Error{0, "registry file line " + std::to_string(line) + ": " + what};
}

// Also strips '\r', so CRLF files parse like LF files; trim_left leaves '\r' alone.
std::string_view trim_right(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}
std::string_view trim_left(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A round trip through UTF-16 serves as the UTF-8 check: text that comes back different is
// rejected.
bool valid_utf8(std::string_view s) { return base::utf16_to_utf8(base::utf8_to_utf16(s)) == s; }

// A quoted name or text from the start of s; s is left after the closing quote.
bool parse_quoted(std::string_view& s, std::string& out) {
  if (s.empty() || s.front() != '"') return false;
  s.remove_prefix(1);
  out.clear();
  while (!s.empty()) {
    char c = s.front();
    s.remove_prefix(1);
    if (c == '"') return true;
    if (c == '\\') {
      // Only a backslash before another backslash or a quote is an escape; any other backslash
      // sequence, or a backslash at the very end, fails.
      if (s.empty() || (s.front() != '\\' && s.front() != '"')) return false;
      c = s.front();
      s.remove_prefix(1);
    }
    out.push_back(c);
  }
  // Running out of text before the closing quote fails.
  return false;
}

// Takes comma-separated bytes of one or two hex digits, with blanks allowed around them: "01,
// a,ff" gives 0x01 0x0a 0xff. An empty list gives no bytes; a trailing or doubled comma fails.
bool parse_hex_list(std::string_view s, std::vector<BYTE>& out) {
  out.clear();
  s = trim_left(trim_right(s));
  if (s.empty()) return true;
  while (true) {
    s = trim_left(s);
    int digits = 0, value = 0;
    while (!s.empty() && hex_digit(s.front()) >= 0) {
      // A third digit fails instead of overflowing the byte, so "100" is an error.
      if (++digits > 2) return false;
      value = value * 16 + hex_digit(s.front());
      s.remove_prefix(1);
    }
    if (digits == 0) return false;
    out.push_back(BYTE(value));
    s = trim_left(s);
    if (s.empty()) return true;
    if (s.front() != ',') return false;
    s.remove_prefix(1);
  }
}

// Low byte first for each code unit: u"A" gives 0x41 0x00.
std::vector<BYTE> utf16le_bytes(const std::u16string& text) {
  std::vector<BYTE> out;
  out.reserve(text.size() * 2);
  for (char16_t c : text) {
    out.push_back(BYTE(c & 0xFF));
    out.push_back(BYTE(c >> 8));
  }
  return out;
}

bool is_text_type(DWORD type) { return type == kRegSz || type == kRegExpandSz || type == kRegMultiSz; }

void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

// REG_SZ text that reads back the same from a quoted string.
bool quotable(const std::vector<BYTE>& data) {
  // Only zero-terminated data qualifies; the zero is left out of the quoted text and the parser
  // adds it back.
  if (data.empty() || data.back() != 0) return false;
  std::string_view text(reinterpret_cast<const char*>(data.data()), data.size() - 1);
  // An embedded zero, CR or LF would not survive a one-line quoted string, so such text goes out
  // as hex(1) instead.
  if (text.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) return false;
  return valid_utf8(text);
}

void format_value(std::string& out, const RegValue& v) {
  // Start of the current output line, used to decide where hex lists wrap.
  std::size_t line_start = out.size();
  if (v.name.empty()) {
    out += '@';
  } else {
    append_quoted(out, v.name);
  }
  out += '=';
  // REG_SZ data that fails quotable, including data without its terminating zero, falls through to
  // the hex(1) form below.
  if (v.type == kRegSz && quotable(v.data)) {
    append_quoted(out, std::string_view(reinterpret_cast<const char*>(v.data.data()), v.data.size() - 1));
    out += '\n';
    return;
  }
  // A REG_DWORD of any size other than 4 bytes is written as hex(4) instead.
  if (v.type == kRegDword && v.data.size() == 4) {
    char buf[16];
    // Little-endian: bytes 2a 00 00 00 give dword:0000002a. The top byte is made unsigned before
    // the 24-bit shift so that a byte of 0x80 or more does not land in the sign bit of int.
    unsigned value = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (unsigned(v.data[3]) << 24);
    std::snprintf(buf, sizeof buf, "dword:%08x", value);
    out += buf;
    out += '\n';
    return;
  }
  std::vector<BYTE> bytes = v.data;
  // The file carries text types as UTF-16LE, so the UTF-8 data is converted; each zero byte in the
  // data becomes a two-byte zero.
  if (is_text_type(v.type)) {
    bytes = utf16le_bytes(base::utf8_to_utf16(
        std::string_view(reinterpret_cast<const char*>(v.data.data()), v.data.size())));
  }
  char buf[24];
  if (v.type == kRegBinary) {
    out += "hex:";
  } else {
    // Other types print their number in lowercase hex: REG_EXPAND_SZ gives hex(2):, REG_QWORD
    // gives hex(b):.
    std::snprintf(buf, sizeof buf, "hex(%x):", unsigned(v.type));
    out += buf;
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
    out += buf;
    if (i + 1 < bytes.size()) {
      out += ',';
      // A break comes only after a comma and never after the last byte, so no continuation line
      // starts or ends the list.
      if (out.size() - line_start >= kHexLineWidth) {
        out += "\\\n  ";
        // Subtracting 2 counts the two-space indent as part of the new line's width.
        line_start = out.size() - 2;
      }
    }
  }
  out += '\n';
}

void format_key(std::string& out, const RegKeyNode& key, const std::string& path, bool is_root) {
  // The root gets a section only when it holds values; every other key gets one even when empty,
  // which is what lets empty keys survive a write and a later parse.
  if (!is_root || !key.values.empty()) {
    out += '[';
    out += path;
    out += "]\n";
    for (const auto& v : key.values) format_value(out, v);
    out += '\n';
  }
  // Section paths are built by joining names with backslashes, starting from root_name.
  for (const auto& sub : key.subkeys) format_key(out, *sub, path + "\\" + sub->name, false);
}

}  // namespace

// Linear scan that returns the first case-insensitive match.
RegKeyNode* RegKeyNode::find_subkey(std::string_view key_name) const {
  for (const auto& k : subkeys)
    if (base::ci_equal(k->name, key_name)) return k.get();
  return nullptr;
}

RegValue* RegKeyNode::find_value(std::string_view value_name) {
  for (auto& v : values)
    if (base::ci_equal(v.name, value_name)) return &v;
  return nullptr;
}

// Shares the search with the non-const overload, which does not modify the node.
const RegValue* RegKeyNode::find_value(std::string_view value_name) const {
  return const_cast<RegKeyNode*>(this)->find_value(value_name);
}

// The name is stored with the spelling given first; later requests in another case return the same
// node.
RegKeyNode& RegKeyNode::get_or_add_subkey(std::string_view key_name, bool* created) {
  if (RegKeyNode* found = find_subkey(key_name)) {
    if (created) *created = false;
    return *found;
  }
  auto node = std::make_unique<RegKeyNode>();
  node->name = std::string(key_name);
  // New subkeys go at the end, so parse order and creation order are the order that RegEnumKeyEx
  // reports.
  subkeys.push_back(std::move(node));
  if (created) *created = true;
  return *subkeys.back();
}

bool RegKeyNode::remove_subkey(std::string_view key_name) {
  for (auto it = subkeys.begin(); it != subkeys.end(); ++it) {
    if (base::ci_equal((*it)->name, key_name)) {
      // Erasing the unique_ptr frees the whole subtree.
      subkeys.erase(it);
      return true;
    }
  }
  return false;
}

bool RegKeyNode::remove_value(std::string_view value_name) {
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (base::ci_equal(it->name, value_name)) {
      values.erase(it);
      return true;
    }
  }
  return false;
}

// Replacing a value keeps its position and its first spelling of the name.
void RegKeyNode::set_value(std::string_view value_name, DWORD type, std::vector<BYTE> data) {
  if (RegValue* v = find_value(value_name)) {
    v->type = type;
    v->data = std::move(data);
    return;
  }
  values.push_back(RegValue{std::string(value_name), type, std::move(data)});
}

// Deep copy: every subkey is cloned recursively, so the copy shares no nodes with the original.
std::unique_ptr<RegKeyNode> RegKeyNode::clone() const {
  auto copy = std::make_unique<RegKeyNode>();
  copy->name = name;
  copy->values = values;
  for (const auto& k : subkeys) copy->subkeys.push_back(k->clone());
  return copy;
}

Result<std::unique_ptr<RegKeyNode>> parse_reg_file(std::string_view text, std::string_view root_name) {
  // Checked before anything else, so oversized input is rejected without being scanned.
  if (text.size() > kMaxRegFileSize) return Error{0, "registry file too large"};
  // A UTF-8 byte order mark before the header is skipped.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  auto root = std::make_unique<RegKeyNode>();
  root->name = std::string(root_name);
  RegKeyNode* current = nullptr;
  bool header_seen = false;
  std::size_t line_no = 0;

  // Shared by the main loop and the reading of hex continuations, so line_no counts physical lines
  // in both. The newline is dropped, and a last line without one is still returned.
  auto next_line = [&](std::string_view& line) {
    if (text.empty()) return false;
    std::size_t nl = text.find('\n');
    line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    ++line_no;
    return true;
  };

  std::string_view raw;
  while (next_line(raw)) {
    std::string_view line = trim_right(raw);
    // Blank lines before the header are skipped; the first other line must equal the header
    // exactly once its right side is trimmed.
    if (!header_seen) {
      if (trim_left(line).empty()) continue;
      if (line != kHeader) return parse_error(line_no, "not a regedit 5.00 file (the first line must be \"" + std::string(kHeader) + "\")");
      header_seen = true;
      continue;
    }
    // Lines that are blank after trimming are skipped; ';' marks a comment only in the first
    // column.
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      if (line.back() != ']') return parse_error(line_no, "key line without a closing ']'");
      // The text between the brackets, with no trimming inside them.
      std::string_view path = line.substr(1, line.size() - 2);
      if (!path.empty() && path.front() == '-') return parse_error(line_no, "key deletions are not part of a registry file");
      std::size_t slash = path.find('\\');
      std::string_view first = path.substr(0, slash);
      // The first component must name the root, in any case; a bare [HKEY_LOCAL_MACHINE] selects
      // the root node itself.
      if (!base::ci_equal(first, root_name)) return parse_error(line_no, "key outside " + std::string(root_name));
      current = root.get();
      // Counts levels below the root, the same way kMaxRegKeyDepth is defined.
      std::size_t depth = 0;
      while (slash != std::string_view::npos) {
        path.remove_prefix(slash + 1);
        slash = path.find('\\');
        std::string_view part = path.substr(0, slash);
        if (part.empty()) return parse_error(line_no, "empty key name");
        if (part.size() > kMaxRegKeyName) return parse_error(line_no, "key name too long");
        if (++depth > kMaxRegKeyDepth) return parse_error(line_no, "keys nested too deep");
        // A section that repeats an earlier key reuses its node, so the two merge and later values
        // replace earlier ones of the same name.
        current = &current->get_or_add_subkey(part);
      }
      continue;
    }
    if (!current) return parse_error(line_no, "value before the first key");
    std::string name;
    std::string_view rest = line;
    // @ leaves name empty, which is the default value; a quoted "" gives the same empty name.
    if (rest.front() == '@') {
      rest.remove_prefix(1);
    } else if (!parse_quoted(rest, name)) {
      return parse_error(line_no, "bad value name");
    }
    if (name.size() > kMaxRegValueName) return parse_error(line_no, "value name too long");
    if (rest.empty() || rest.front() != '=') return parse_error(line_no, "'=' expected after the value name");
    rest.remove_prefix(1);
    DWORD type = 0;
    std::vector<BYTE> data;
    // Quoted text is stored as UTF-8 plus one terminating zero, as RegValue holds text types.
    if (!rest.empty() && rest.front() == '"') {
      std::string value;
      if (!parse_quoted(rest, value) || !trim_left(rest).empty()) return parse_error(line_no, "bad quoted text");
      if (!valid_utf8(value)) return parse_error(line_no, "text that is not UTF-8");
      type = kRegSz;
      data.assign(value.begin(), value.end());
      data.push_back(0);
    } else if (rest.substr(0, 6) == "dword:") {
      rest.remove_prefix(6);
      // One to eight hex digits; fewer than eight is allowed, so dword:2a is 42.
      if (rest.empty() || rest.size() > 8) return parse_error(line_no, "bad dword");
      std::uint32_t value = 0;
      for (char c : rest) {
        int d = hex_digit(c);
        if (d < 0) return parse_error(line_no, "bad dword");
        value = value * 16 + unsigned(d);
      }
      type = kRegDword;
      data = {BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24)};
    } else if (rest.substr(0, 3) == "hex") {
      rest.remove_prefix(3);
      type = kRegBinary;
      if (!rest.empty() && rest.front() == '(') {
        std::size_t close = rest.find(')');
        // close is the index of ')' counted from '(', so 2 through 9 means one to eight hex digits
        // of type number.
        if (close == std::string_view::npos || close < 2 || close > 9) return parse_error(line_no, "bad hex type");
        std::uint32_t t = 0;
        for (char c : rest.substr(1, close - 1)) {
          int d = hex_digit(c);
          if (d < 0) return parse_error(line_no, "bad hex type");
          t = t * 16 + unsigned(d);
        }
        type = t;
        rest.remove_prefix(close + 1);
      }
      if (rest.empty() || rest.front() != ':') return parse_error(line_no, "':' expected after hex");
      rest.remove_prefix(1);
      // Copied into a string because continuation lines are appended to it.
      std::string list(rest);
      std::size_t value_line = line_no;
      // Each continuation line is trimmed on both sides before it is appended; if it also ends in
      // a backslash, the next line is read as well.
      while (!list.empty() && list.back() == '\\') {
        list.pop_back();
        std::string_view more;
        if (!next_line(more)) return parse_error(value_line, "hex list continues past the end of the file");
        list += trim_left(trim_right(more));
        // Bounds the growth of a list that keeps continuing.
        if (list.size() > kMaxRegFileSize) return parse_error(value_line, "hex list too long");
      }
      if (!parse_hex_list(list, data)) return parse_error(value_line, "bad hex list");
      if (is_text_type(type)) {
        // hex(1), hex(2) and hex(7) data must be whole UTF-16 code units.
        if (data.size() % 2) return parse_error(value_line, "UTF-16 text of odd length");
        std::u16string wide;
        // Little-endian pairs: 41,00 gives u'A'. Zero code units become zero bytes in the UTF-8
        // data, so terminators are kept.
        for (std::size_t i = 0; i < data.size(); i += 2) wide.push_back(char16_t(data[i] | (data[i + 1] << 8)));
        std::string utf8 = base::utf16_to_utf8(wide);
        data.assign(utf8.begin(), utf8.end());
      }
    } else {
      return parse_error(line_no, "unknown value data");
    }
    // A value name repeated within a key replaces the earlier data and type.
    current->set_value(name, type, std::move(data));
  }
  // Input that is empty or only blank lines never reaches the header check above, so it is
  // rejected here.
  if (!header_seen) return parse_error(line_no, "empty registry file");
  return root;
}

std::string format_reg_file(const RegKeyNode& root, std::string_view root_name) {
  // The header is followed by one blank line before the first section.
  std::string out(kHeader);
  out += "\n\n";
  format_key(out, root, std::string(root_name), true);
  return out;
}

}  // namespace qbx::sys
