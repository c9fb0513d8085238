/*
 * Parses settings.dat into HdsConf. load_settings opens the file in the program folder. getentry
 * reads it line by line through LineReader, keeps each line's first blank-free token, splits it at
 * '=' into key and value, maps the key to a Tag by its place in kKeys, and hands the value to
 * store. Keys match case-insensitively. Comment lines, keyless lines and unknown keys are skipped,
 * and a field no line names keeps what the caller had in conf.
 */
#include "server/core/settings.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "platform/base/debug_log.h"
#include "platform/base/text.h"

namespace zelsms {

HdsConf hdsconf;

namespace {

using qbx::base::ci_equal;
using qbx::base::trace;

// A key's index plus one is its Tag, so this list and Tag must stay in the same order: "CONS" at
// index 13 gives 14, which is kCons.
constexpr const char* kKeys[] = {
    "DC_IP",     "DC_RPORT",   "DC_APORT",   "DC_AUCAST", "DC_FLPORT", "DC_FLIMG",
    "GUI_IP",    "GUI_PORT",   "SSRV_IP",    "SSRV_PORT", "SSRV_ROOT", "RSRV_DPORT",
    "RSRV_CPORT", "CONS",      "CONS_IP",    "CONS_PORT", "MAXN_MQBXS", "MAXN_SMDBENT",
};

// Tags start at 1, so settings_tag can return 0 for an unknown key.
enum Tag {
  kDcIp = 1, kDcRport, kDcAport, kDcAucast, kDcFlport, kDcFlimg, kGuiIp, kGuiPort, kSsrvIp,
  kSsrvPort, kSsrvRoot, kRsrvDport, kRsrvCport, kCons, kConsIp, kConsPort, kMaxnMqbxs, kMaxnSmdbent,
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Unsigned number with automatic base (0x hex, 0 octal), stopping at the first stray
// character; kept to 32 bits, the width of the settings' numbers.
std::uint32_t number(const std::string& s) {
  errno = 0;
  unsigned long long v = std::strtoull(s.c_str(), nullptr, 0);
  // strtoull negates a leading '-', so a negative number wraps to 32 bits instead of saturating:
  // "-2" gives 0xFFFFFFFE, while "4294967296" gives 0xFFFFFFFF.
  bool negative = s.find_first_not_of(" \t") != std::string::npos && s[s.find_first_not_of(" \t")] == '-';
  if (!negative && (errno == ERANGE || v > 0xFFFFFFFFull)) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(v);
}

// Dotted conversion; false for text that does not convert (255.255.255.255 included).
bool dotted(const std::string& s, std::uint32_t& out) {
  in_addr_t a = inet_addr(s.c_str());
  if (a == INADDR_NONE) return false;
  out = a;
  return true;
}

// Splits as strtok does: runs of separators are one, leading ones are skipped.
std::vector<std::string> tokens(const std::string& s, char sep) {
  // Runs of separators are merged and leading or trailing ones yield nothing: ",,80,,81," gives
  // "80" and "81".
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == sep) ++i;
    if (i >= s.size()) break;
    std::size_t j = s.find(sep, i);
    if (j == std::string::npos) j = s.size();
    out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

void port_list(const std::string& value, std::uint16_t (&list)[kPortListSize]) {
  auto items = tokens(value, ',');
  // Items beyond kPortListSize are ignored, and entries no item reaches keep their old values:
  // "80" alone changes only list[0].
  for (std::size_t i = 0; i < items.size() && i < kPortListSize; ++i) {
    // The cast keeps the low 16 bits: 70000 becomes 4464.
    list[i] = static_cast<std::uint16_t>(number(items[i]));
  }
}

void address_all(const std::string& value, std::uint32_t& field, const char* invalid_trace) {
  // "all" and invalid text both store 0, which trace_summary shows as "All".
  if (ci_equal(value, "all")) {
    field = 0;
  } else if (!dotted(value, field)) {
    field = 0;
    trace(invalid_trace, value.c_str());
  }
}

void store(int tag, const std::string& value, HdsConf& c) {
  switch (tag) {
    case kDcIp:
      if (ci_equal(value, "auto")) {
        // "auto" and "dhcp" store the kDcIpAuto and kDcIpDhcp values, which trace_summary tells
        // apart from a dotted address.
        c.DC_IP = kDcIpAuto;
      } else if (ci_equal(value, "dhcp")) {
        c.DC_IP = kDcIpDhcp;
      } else if (!dotted(value, c.DC_IP)) {
        c.DC_IP = 0;
        trace("DC_IP: invaid %s, default used\n", value.c_str());
      }
      break;
    case kDcRport: port_list(value, c.dcrpt); break;
    case kDcAport: port_list(value, c.DC_APORT); break;
    case kDcFlport: port_list(value, c.DC_FLPORT); break;
    case kDcAucast:
      if (ci_equal(value, "yes")) {
        c.DC_AUCAST = 1;
      } else if (ci_equal(value, "no")) {
        c.DC_AUCAST = 0;
      } else {
        // Any value other than "yes" or "no" leaves DC_AUCAST as it was.
        trace("DC_DCAUC: invalid: %s\n", value.c_str());
      }
      break;
    // Names longer than kMaxImageName characters are cut, not refused.
    case kDcFlimg: c.DC_FLIMG = value.substr(0, kMaxImageName); break;
    case kGuiIp: address_all(value, c.GUI_IP, "GIP: invaid %s, default used\n"); break;
    case kSsrvIp: address_all(value, c.SSRV_IP, "SIP: invaid %s, default used\n"); break;
    case kConsIp: address_all(value, c.CONS_IP, "CONSIP: invaid %s, default used\n"); break;
    case kGuiPort: c.GUI_PORT = static_cast<std::uint16_t>(number(value)); break;
    case kSsrvPort: c.SSRV_PORT = static_cast<std::uint16_t>(number(value)); break;
    case kRsrvDport: c.RSRV_DPORT = static_cast<std::uint16_t>(number(value)); break;
    case kRsrvCport: c.RSRV_CPORT = static_cast<std::uint16_t>(number(value)); break;
    case kConsPort: c.CONS_PORT = static_cast<std::uint16_t>(number(value)); break;
    case kSsrvRoot: c.SSRV_ROOT = value.substr(0, kMaxRootFolder); break;
    case kCons:
      // Only "yes" changes CONS; any other value keeps what conf already held.
      if (ci_equal(value, "yes")) c.CONS = 1;
      break;
    case kMaxnMqbxs: c.MAXN_MQBXS = number(value); break;
    case kMaxnSmdbent: c.MAXN_SMDBENT = number(value); break;
    default: break;
  }
}

// Reads lines as fgets with a 2048-byte buffer on a text-mode stream: CR LF becomes LF,
// a longer line comes in pieces of 2047 characters, the line feed is removed.
class LineReader {
 public:
  explicit LineReader(std::istream& in) : in_(in) {}
  bool next(std::string& line) {
    // False only at the end of the stream; a last line without a line feed is still returned.
    if (in_.peek() == std::char_traits<char>::eof()) return false;
    line.clear();
    // Once kMaxSettingsLine characters are read, the call stops before the line feed. If that line
    // feed follows at once, the next call returns an empty line, which getentry skips.
    while (line.size() < kMaxSettingsLine) {
      int c = in_.get();
      if (c == std::char_traits<char>::eof() || c == '\n') break;
      // Only a CR directly before LF is dropped. A lone CR is kept, and getentry later cuts the
      // value at it.
      if (c == '\r' && in_.peek() == '\n') continue;
      line.push_back(static_cast<char>(c));
    }
    return true;
  }
  // First character of the next line, or 0 at the end.
  char peek() {
    int c = in_.peek();
    return c == std::char_traits<char>::eof() ? 0 : static_cast<char>(c);
  }

 private:
  std::istream& in_;
};

// The line's first token; empty when the line holds none.
std::string first_token(const std::string& line) {
  std::size_t b = 0;
  while (b < line.size() && is_blank(line[b])) ++b;
  std::size_t e = b;
  while (e < line.size() && !is_blank(line[e])) ++e;
  return line.substr(b, e - b);
}

bool only_blanks(const std::string& line) {
  return line.find_first_not_of(" \t") == std::string::npos;
}

std::string dotted_text(std::uint32_t a) {
  in_addr in{};
  in.s_addr = a;
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &in, buf, sizeof buf);
  return buf;
}

void trace_summary(const HdsConf& c) {
  // The summary is built only when tracing is on.
  if (!qbx::base::trace_enabled()) return;
  std::string dc = c.DC_IP == kDcIpAuto ? "Auto" : c.DC_IP == kDcIpDhcp ? "DHCP" : dotted_text(c.DC_IP);
  auto all = [](std::uint32_t a) { return a == 0 ? std::string("All") : dotted_text(a); };
  trace("Current Config Settings:\n");
  trace("\tDC_IP: %s\n", dc.c_str());
  // Only the first entry of each port list is shown.
  trace("\tDC_RPT: %d\t DC_APT: %d\n", c.dcrpt[0], c.DC_APORT[0]);
  trace("\tDC_AUC: %s\n", c.DC_AUCAST ? "Yes" : "No");
  trace("\tDC_FLPT: %d\n", c.DC_FLPORT[0]);
  trace("\tDC_FLFILE: %s\n", c.DC_FLIMG.c_str());
  trace("\tGUI_IP: %s\n", all(c.GUI_IP).c_str());
  trace("\tGUI_PORT: %d\n", c.GUI_PORT);
  trace("\tSSRV_IP: %s\n", all(c.SSRV_IP).c_str());
  trace("\tSSRV_PORT: %d\n", c.SSRV_PORT);
  trace("\tSROOT: %s\n", c.SSRV_ROOT.c_str());
  trace("\tR-Console: %s\n", c.CONS ? "On" : "Off");
  trace("\t\tCONS_IP: %s\n", all(c.CONS_IP).c_str());
  trace("\t\tCONS_PORT: %d\n", c.CONS_PORT);
  trace("\tMax Number Quorvales: %d\n", static_cast<int>(c.MAXN_MQBXS));
  trace("\tMax Number SMDB Entries: %d\n", static_cast<int>(c.MAXN_SMDBENT));
}

}  // namespace

// Linear search over kKeys, returning the 1-based index or 0.
int settings_tag(std::string_view key) {
  for (int i = 0; i < static_cast<int>(std::size(kKeys)); ++i) {
    if (ci_equal(key, kKeys[i])) return i + 1;
  }
  return 0;
}

// Parses settings given as text exactly as the stream overload parses a file.
void getentry(std::string_view text, HdsConf& conf) {
  std::istringstream in{std::string(text)};
  getentry(in, conf);
}

void getentry(std::istream& in, HdsConf& conf) {
  LineReader reader(in);
  std::string line;
  while (reader.next(line)) {
    if (line.empty() || line[0] == '#') continue;
    // A line of blanks continues on the next line when that one starts with a blank.
    while (only_blanks(line)) {
      if (!is_blank(reader.peek()) || !reader.next(line)) break;
    }
    // Only the first blank-free token counts: "CONS=yes # on" uses "CONS=yes".
    std::string token = first_token(line);
    if (token.empty()) continue;
    // Runs of '=' merge: "CONS==yes" gives the key and "yes". "=yes" gives a single part and is
    // skipped, and "A=b=c" keeps "b".
    auto parts = tokens(token, '=');
    if (parts.size() < 2) continue;  // no key, or a key without a value
    std::string value = parts[1];
    for (std::size_t i = 0; i < value.size(); ++i) {
      unsigned char ch = static_cast<unsigned char>(value[i]);
      // The value ends at the first control or non-ASCII byte, so "yes" followed by a lone CR at
      // the end of the file is stored as "yes".
      if (ch < 0x20 || ch > 0x7E) {
        value.resize(i);
        break;
      }
    }
    int tag = settings_tag(parts[0]);
    if (tag == 0) {
      trace("getentry: invalid tag[%d]\n", tag);
      continue;
    }
    store(tag, value, conf);
  }
}

int load_settings(const std::string& program_folder, HdsConf& conf) {
  std::string path = program_folder + "settings.dat";
  // Binary mode leaves CR LF handling to LineReader, so every platform reads the file the same
  // way.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Without the file, conf is left unchanged and no summary is traced.
    trace("DSSRV: No config file %s, default used\n", path.c_str());
    return 0;
  }
  getentry(in, conf);
  trace_summary(conf);
  return 1;
}

}  // namespace zelsms
