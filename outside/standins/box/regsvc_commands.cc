/*
 * Implements the register, id and name subcommands. Each one splits its arguments into known
 * options and plain words, then fills a UdpExchange and the box MAC through common. It builds a
 * request with the client functions, runs one exchange through send, parses the answer and prints
 * its fields one per line, ending with the raw bytes in hex. Usage problems return 2 before
 * anything is sent. A failed exchange, an unparsable answer, a write failure or a differing name
 * checksum returns 1.
 */
#include "outside/standins/box/regsvc_commands.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <tuple>

#include "outside/standins/box/print.h"
#include "outside/standins/box/regsvc_client.h"
#include "platform/base/mac_text.h"

namespace qbx::box {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

std::string dotted(std::uint32_t addr) {
  // INET_ADDRSTRLEN fits the longest dotted address and its terminator.
  char text[INET_ADDRSTRLEN] = {};
  in_addr in{};
  // Addresses are held in network order, so s_addr takes them as they are.
  in.s_addr = addr;
  ::inet_ntop(AF_INET, &in, text, sizeof text);
  return text;
}

std::string mac_text(const Mac& m) { return qbx::base::mac_to_identity(m); }

// "--name value" pairs and plain words, in order.
struct Args {
  std::map<std::string, std::string> options;
  std::vector<std::string> words;
};

// Each argument starting with -- must be a known name followed by a value; the value is taken
// whatever it is, even another --word, and a repeated option keeps its last value.
std::optional<Args> split(const std::vector<std::string>& args, const std::vector<std::string>& known) {
  Args a;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i].rfind("--", 0) != 0) {
      a.words.push_back(args[i]);
      continue;
    }
    std::string name = args[i].substr(2);
    if (std::find(known.begin(), known.end(), name) == known.end() || i + 1 >= args.size()) {
      std::fprintf(stderr, "box: bad option %s\n", args[i].c_str());
      return std::nullopt;
    }
    a.options[name] = args[++i];
  }
  return a;
}

// Rejects empty text, trailing characters, values over max and a leading minus, which strtoull
// would otherwise turn into a huge value; an out-of-range input makes strtoull return its maximum,
// which max then rejects.
std::optional<std::uint32_t> number(const std::string& text, int base, std::uint64_t max) {
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, base);
  if (text.empty() || *end || v > max || text[0] == '-') return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// Gives the address in network order.
std::optional<std::uint32_t> address(const std::string& text) {
  in_addr in{};
  if (::inet_pton(AF_INET, text.c_str(), &in) != 1) return std::nullopt;
  return in.s_addr;
}

// Six groups of one or two hex digits with any single character between them, such as
// 0a-0b-0c-0d-0e-0f; sscanf ignores anything after the sixth group.
std::optional<Mac> parse_mac(const std::string& text) {
  Mac m{};
  unsigned v[6];
  char sep1, sep2, sep3, sep4, sep5;
  if (std::sscanf(text.c_str(), "%2x%c%2x%c%2x%c%2x%c%2x%c%2x", &v[0], &sep1, &v[1], &sep2, &v[2], &sep3, &v[3],
                  &sep4, &v[4], &sep5, &v[5]) != 11) {
    return std::nullopt;
  }
  for (int i = 0; i < 6; ++i) m[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v[i]);
  return m;
}

// Options every subcommand takes. Fills x and mac; false after a usage message.
bool common(const Args& a, const std::string& server, std::uint16_t port, std::uint16_t reply_port,
            UdpExchange& x, Mac& mac) {
  x.server = server;
  x.port = port;
  x.reply_port = reply_port;
  if (auto it = a.options.find("reply-port"); it != a.options.end()) {
    // Port 0 is refused, as well as anything above 65535.
    auto p = number(it->second, 10, 65535);
    if (!p || *p == 0) {
      std::fprintf(stderr, "box: bad port %s\n", it->second.c_str());
      return false;
    }
    x.reply_port = static_cast<std::uint16_t>(*p);
  }
  if (auto it = a.options.find("local"); it != a.options.end()) x.local = it->second;
  if (auto it = a.options.find("timeout"); it != a.options.end()) {
    // The time-out is in milliseconds, from 0 to 600000.
    auto t = number(it->second, 10, 600000);
    if (!t) {
      std::fprintf(stderr, "box: bad time-out %s\n", it->second.c_str());
      return false;
    }
    x.timeout_ms = static_cast<int>(*t);
  }
  // Without --mac the box is the interface that reaches the server.
  if (auto it = a.options.find("mac"); it != a.options.end()) {
    auto m = parse_mac(it->second);
    if (!m) {
      std::fprintf(stderr, "box: bad MAC %s\n", it->second.c_str());
      return false;
    }
    mac = *m;
  } else {
    // An unparsable --local looks up address 0 here, and udp_exchange reports it later; when no
    // interface holds the address, the MAC stays all zeros.
    std::uint32_t from = x.local.empty() ? local_address_towards(server, port) : address(x.local).value_or(0);
    mac = interface_mac(from);
  }
  return true;
}

// Prints the exchange error and returns nothing, so callers only have to map it to exit 1.
std::optional<Datagram> send(const UdpExchange& x, const std::vector<std::uint8_t>& request) {
  auto answer = udp_exchange(x, request);
  if (!answer) {
    std::fprintf(stderr, "box: %s\n", answer.error().message.c_str());
    return std::nullopt;
  }
  return std::move(answer).value();
}

const std::vector<std::string> kCommon = {"mac", "reply-port", "local", "timeout"};

// A subcommand's known option names: its own plus the four common ones.
std::vector<std::string> with(std::vector<std::string> more) {
  more.insert(more.end(), kCommon.begin(), kCommon.end());
  return more;
}

}  // namespace

int run_register(const std::string& server, std::uint16_t port, const std::vector<std::string>& args) {
  auto a = split(args, with({"claim"}));
  // Plain words are not allowed here; this returns 2 without printing a message.
  if (!a || !a->words.empty()) return kExitUsage;
  UdpExchange x;
  Mac mac{};
  if (!common(*a, server, port, kRegReplyPort, x, mac)) return kExitUsage;
  // Without --claim the claimed address is 0.
  std::uint32_t claim = 0;
  if (auto it = a->options.find("claim"); it != a->options.end()) {
    auto c = address(it->second);
    if (!c) {
      std::fprintf(stderr, "box: bad address %s\n", it->second.c_str());
      return kExitUsage;
    }
    claim = *c;
  }
  auto d = send(x, registration_request(mac, claim));
  if (!d) return kExitFailed;
  auto r = parse_registration_reply(d->bytes);
  if (!r) {
    std::fprintf(stderr, "box: %s\n", r.error().message.c_str());
    return kExitFailed;
  }
  std::printf("from: %s:%u\n", dotted(d->from).c_str(), d->from_port);
  std::printf("type: %u\n", r->type);
  std::printf("magic: %08X\n", r->magic);
  std::printf("pc-mac: %s\n", mac_text(r->pc_mac).c_str());
  std::printf("box: %s:%u\n", dotted(r->box_addr).c_str(), r->box_port);
  std::printf("ui: %s:%u\n", dotted(r->ui_addr).c_str(), r->ui_port);
  std::printf("stream: %s:%u\n", dotted(r->stream_addr).c_str(), r->stream_port);
  std::printf("console: %u %s:%u\n", r->console, dotted(r->console_addr).c_str(), r->console_port);
  std::printf("bytes: %s\n", hex(d->bytes).c_str());
  return kExitOk;
}

int run_id(const std::string& server, std::uint16_t port, const std::vector<std::string>& args) {
  auto a = split(args, with({"ciaddr", "length", "interface"}));
  if (!a || !a->words.empty()) return kExitUsage;
  UdpExchange x;
  Mac mac{};
  if (!common(*a, server, port, kIdReplyPort, x, mac)) return kExitUsage;
  // --interface makes udp_exchange read the answer from frames on that interface.
  if (auto it = a->options.find("interface"); it != a->options.end()) x.interface = it->second;
  // Without --ciaddr the box asks for the address it already has, so the answer reaches it.
  std::uint32_t ciaddr = local_address_towards(server, port);
  if (auto it = a->options.find("ciaddr"); it != a->options.end()) {
    auto c = address(it->second);
    if (!c) {
      std::fprintf(stderr, "box: bad address %s\n", it->second.c_str());
      return kExitUsage;
    }
    ciaddr = *c;
  }
  // Port 67 gets the 548-byte request and any other port gets 300 bytes; --length overrides this
  // within 236..1500.
  std::size_t length = port == 67 ? kIdSizeBootpPort : kIdSize;
  if (auto it = a->options.find("length"); it != a->options.end()) {
    auto l = number(it->second, 10, 1500);
    if (!l || *l < 236) {
      std::fprintf(stderr, "box: bad length %s\n", it->second.c_str());
      return kExitUsage;
    }
    length = *l;
  }
  auto d = send(x, id_request(mac, ciaddr, length));
  if (!d) return kExitFailed;
  auto r = parse_id_reply(d->bytes);
  if (!r) {
    std::fprintf(stderr, "box: %s\n", r.error().message.c_str());
    return kExitFailed;
  }
  std::printf("from: %s:%u\n", dotted(d->from).c_str(), d->from_port);
  std::printf("op: %u\n", r->op);
  std::printf("length: %zu\n", d->bytes.size());
  std::printf("your-address: %s\n", dotted(r->yiaddr).c_str());
  std::printf("server-address: %s\n", dotted(r->siaddr).c_str());
  std::printf("boot-file: %s\n", r->file.c_str());
  std::printf("mac: %s\n", mac_text(r->chaddr).c_str());
  std::printf("bytes: %s\n", hex(d->bytes).c_str());
  return kExitOk;
}

int run_name(const std::string& server, std::uint16_t port, const std::vector<std::string>& args) {
  auto a = split(args, with({"fg", "bg", "size", "out"}));
  // Exactly two plain words, width then height, are required.
  if (!a || a->words.size() != 2) {
    std::fprintf(stderr, "box: name WIDTH HEIGHT [--fg RRGGBB] [--bg RRGGBB] [--size N] [--out FILE]\n");
    return kExitUsage;
  }
  UdpExchange x;
  Mac mac{};
  if (!common(*a, server, port, kNameReplyPort, x, mac)) return kExitUsage;
  NameImageAsk ask;
  auto w = number(a->words[0], 10, 0xFFFFFFFF);
  auto h = number(a->words[1], 10, 0xFFFFFFFF);
  if (!w || !h) {
    std::fprintf(stderr, "box: bad picture size\n");
    return kExitUsage;
  }
  ask.width = *w;
  ask.height = *h;
  // The box's own size: two bytes a pixel, one more a row for an odd width.
  std::uint64_t natural = (2ull * ask.width + ask.width % 2) * ask.height;
  // For 5x3 that is (10 + 1) * 3 = 33 bytes; the 64-bit product is clamped to 32 bits, and --size
  // below replaces it.
  ask.size = static_cast<std::uint32_t>(std::min<std::uint64_t>(natural, 0xFFFFFFFF));
  // Colours are read as hex and the size as decimal; each option found overwrites its field
  // through the pointer, so --size wins over the natural size.
  for (auto [key, field, base] : {std::tuple{"fg", &ask.foreground, 16}, {"bg", &ask.background, 16},
                                  {"size", &ask.size, 10}}) {
    if (auto it = a->options.find(key); it != a->options.end()) {
      auto v = number(it->second, base, 0xFFFFFFFF);
      if (!v) {
        std::fprintf(stderr, "box: bad --%s %s\n", key, it->second.c_str());
        return kExitUsage;
      }
      *field = *v;
    }
  }
  auto d = send(x, name_request(mac, ask));
  if (!d) return kExitFailed;
  auto r = parse_name_reply(d->bytes);
  if (!r) {
    std::fprintf(stderr, "box: %s\n", r.error().message.c_str());
    return kExitFailed;
  }
  std::printf("from: %s:%u\n", dotted(d->from).c_str(), d->from_port);
  std::printf("type: %u\n", r->type);
  std::printf("magic: %08X\n", r->magic);
  std::printf("mac: %s\n", mac_text(r->mac).c_str());
  std::printf("box: %s:%u\n", dotted(r->box_addr).c_str(), r->box_port);
  std::printf("picture: %ux%u\n", r->ask.width, r->ask.height);
  std::printf("foreground: %06X\n", r->ask.foreground);
  std::printf("background: %06X\n", r->ask.background);
  std::printf("size: %u\n", r->ask.size);
  // sum() is recomputed from the picture and compared with the reply's checksum.
  std::printf("checksum: %u (%s)\n", r->checksum, r->checksum == r->sum() ? "matches" : "DIFFERS");
  // The picture is written even when the checksum differs.
  if (auto it = a->options.find("out"); it != a->options.end()) {
    std::ofstream out(it->second, std::ios::binary);
    out.write(reinterpret_cast<const char*>(r->image.data()), static_cast<std::streamsize>(r->image.size()));
    // The stream state catches both a failed open and a failed write.
    if (!out) {
      std::fprintf(stderr, "box: cannot write %s\n", it->second.c_str());
      return kExitFailed;
    }
    std::printf("written: %s\n", it->second.c_str());
  }
  // An answer whose checksum differs still exits with 1.
  return r->checksum == r->sum() ? kExitOk : kExitFailed;
}

}  // namespace qbx::box
