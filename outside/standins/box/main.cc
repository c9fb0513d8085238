// box: plays the box against a PC. Global options name the server; a subcommand names
// the protocol to speak. `box --help` lists every subcommand with its options.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/shared_names.h"
#include "outside/standins/box/connection.h"
#include "outside/standins/box/print.h"
#include "outside/standins/box/regsvc_client.h"
#include "outside/standins/box/regsvc_commands.h"
#include "outside/standins/box/remote_keys.h"
#include "outside/standins/box/rfb.h"
#include "outside/standins/box/stream.h"
#include "outside/standins/box/stream_commands.h"
#include "outside/standins/box/tftp_client.h"
#include "outside/standins/box/ui_session.h"

namespace {

using namespace qbx::box;

// 2 marks a bad command line, 1 a failure from the network, the server or a file.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

using qbx::names::kUiPort;
// Used for connecting and, except in ui, for the handshake as well.
constexpr int kTimeoutMs = 5000;  // per step; the server's own time-outs are shorter
constexpr int kUiGreetingMs = 30000;  // the PC starts a UI host, web engine and all, first

struct Options {
  std::string server;
  // main replaces -1 with the subcommand's default_port; parse_port only ever stores 1 to 65535.
  int port = -1;  // -1: the subcommand's own port
};

// One row per subcommand; a null summary means the long help text is chosen by name in
// print_subcommand.
struct Subcommand {
  const char* name;
  const char* summary;
  std::uint16_t default_port;
  int (*run)(const Options& options, std::uint16_t port, const std::vector<std::string>& args);
};

// Connects, performs the RFB handshake and prints each field of the answer; version and name go
// through printable, the raw bytes as hex.
int run_rfb(const Options& options, std::uint16_t port, const std::vector<std::string>& args) {
  if (!args.empty()) {
    std::fprintf(stderr, "box: rfb takes no arguments\n");
    return kExitUsage;
  }
  auto conn = Connection::connect(options.server, port, kTimeoutMs);
  if (!conn) {
    std::fprintf(stderr, "box: %s\n", conn.error().message.c_str());
    return kExitFailed;
  }
  auto answer = rfb_handshake(*conn, kTimeoutMs);
  if (!answer) {
    std::fprintf(stderr, "box: rfb: %s\n", answer.error().message.c_str());
    return kExitFailed;
  }
  const auto& a = answer.value();
  const auto& f = a.init.format;
  std::printf("version: %s\n", printable(a.version).c_str());
  std::printf("security: %u\n", a.security_type);
  std::printf("size: %ux%u\n", a.init.width, a.init.height);
  std::printf("pixel-format: bpp=%u depth=%u big-endian=%u true-colour=%u max=%u,%u,%u shift=%u,%u,%u\n",
              f.bits_per_pixel, f.depth, f.big_endian, f.true_colour, f.red_max, f.green_max,
              f.blue_max, f.red_shift, f.green_shift, f.blue_shift);
  std::printf("name: %s\n", printable(a.name).c_str());
  std::printf("bytes: %s\n", hex(a.received).c_str());
  return kExitOk;
}

// ui: the box's UI session: handshake, configuration answer, updates, heartbeats.
int run_ui(const Options& options, std::uint16_t port, const std::vector<std::string>& args) {
  UiOptions ui;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // A negative result is a usage error; a positive one means parse_play_option handled the
    // argument, so the loop moves on to the next index.
    const int taken = parse_play_option(args, i, ui.play);
    if (taken < 0) return kExitUsage;
    if (taken > 0) continue;
    const std::string& a = args[i];
    // Consumes the next argument by advancing i, and fails if it is missing, has trailing
    // characters, or lies outside 0 to 86400; "--seconds 90" gives 90, "--seconds 9x" fails.
    auto number = [&](int& out) {
      if (i + 1 >= args.size()) return false;
      char* end = nullptr;
      long v = std::strtol(args[++i].c_str(), &end, 10);
      if (*end || v < 0 || v > 86400) return false;
      out = static_cast<int>(v);
      return true;
    };
    // Options that take a value test i + 1 < args.size() in their condition; when the value is
    // missing the chain falls through to the final branch, which reports a bad argument.
    if (a == "--ntsc") {
      ui.pal = false;
    } else if (a == "--pal") {
      ui.pal = true;
    } else if (a == "--no-request") {
      ui.request = false;
    } else if (a == "--silent") {
      ui.heartbeat = false;
    } else if (a == "--shot" && i + 1 < args.size()) {
      ui.shot = args[++i];
    } else if (a == "--shots" && i + 1 < args.size()) {
      ui.shots = args[++i];
    } else if (a == "--osd-file" && i + 1 < args.size()) {
      ui.osd_file = args[++i];
    } else if (a == "--keys" && i + 1 < args.size()) {
      std::string list = args[++i];
      // Splits on commas, with at <= size so the last item is taken too; "a,b" yields a then b,
      // and the loop ends when at passes the end. An empty list or a trailing comma passes an
      // empty item to parse_remote_key.
      for (std::size_t at = 0; at <= list.size();) {
        std::size_t comma = std::min(list.find(',', at), list.size());
        std::string item = list.substr(at, comma - at);
        auto key = parse_remote_key(item);
        if (!key) {
          std::fprintf(stderr, "box: ui: bad key %s\n", item.c_str());
          return kExitUsage;
        }
        ui.keys.push_back(*key);
        at = comma + 1;
      }
    } else if (a == "--osd" && i + 2 < args.size()) {
      int kind = 0;
      if (!number(kind) || kind > 255) {
        std::fprintf(stderr, "box: ui: bad display kind\n");
        return kExitUsage;
      }
      ui.osd_request = std::pair{kind, args[++i]};
    } else if (a == "--position") {
      int position = 0;
      if (!number(position)) {
        std::fprintf(stderr, "box: ui: bad position\n");
        return kExitUsage;
      }
      ui.position = static_cast<std::uint32_t>(position);
    } else if (a == "--eop") {
      int eop = 0;
      if (!number(eop)) {
        std::fprintf(stderr, "box: ui: bad end-of-play reason\n");
        return kExitUsage;
      }
      ui.eop = static_cast<std::uint32_t>(eop);
    } else if (a == "--stream-port") {
      int p = 0;
      // number allows up to 86400, so the port range needs its own check.
      if (!number(p) || p < 1 || p > 65535) {
        std::fprintf(stderr, "box: ui: bad stream port\n");
        return kExitUsage;
      }
      ui.stream_port = static_cast<std::uint16_t>(p);
    } else if (a == "--ack-error") {
      if (!number(ui.ack_error) || ui.ack_error > 255) {
        std::fprintf(stderr, "box: ui: bad acknowledge error\n");
        return kExitUsage;
      }
    } else if (a == "--key-delay") {
      if (!number(ui.key_delay_ms)) {
        std::fprintf(stderr, "box: ui: bad key delay\n");
        return kExitUsage;
      }
    } else if (a == "--key-every") {
      if (!number(ui.key_every_ms)) {
        std::fprintf(stderr, "box: ui: bad key interval\n");
        return kExitUsage;
      }
    } else if (a == "--seconds" ? !number(ui.seconds) : a == "--frames" ? !number(ui.frames) : true) {
      std::fprintf(stderr, "box: ui: bad argument %s\n", a.c_str());
      return kExitUsage;
    }
  }
  // The streaming connection goes to the same server as the UI connection.
  ui.stream_server = options.server;
  auto conn = Connection::connect(options.server, port, kTimeoutMs);
  if (!conn) {
    std::fprintf(stderr, "box: %s\n", conn.error().message.c_str());
    return kExitFailed;
  }
  // Uses the longer greeting time-out, since the PC starts a UI host before it answers.
  auto answer = rfb_handshake(*conn, kUiGreetingMs);
  if (!answer) {
    std::fprintf(stderr, "box: ui: %s\n", answer.error().message.c_str());
    return kExitFailed;
  }
  std::printf("CONNECTED %ux%u %s\n", answer->init.width, answer->init.height, answer->name.c_str());
  // Flushed so a reader on a pipe, where stdout is fully buffered, sees the line before the
  // session runs.
  std::fflush(stdout);
  return run_ui_session(*conn, ui) == 0 ? kExitOk : kExitFailed;
}

// tftp NAME [--blksize N] [--mode M] [--out FILE]: reads a file, prints what came.
int run_tftp(const Options& options, std::uint16_t port, const std::vector<std::string>& args) {
  // NAME followed by option-value pairs, so the count must be odd; "a.bin --blksize 1024" is 3.
  if (args.empty() || args.size() % 2 == 0) {
    std::fprintf(stderr, "box: tftp NAME [--blksize N] [--mode M] [--out FILE]\n");
    return kExitUsage;
  }
  TftpGetOptions get;
  std::string out_path;
  for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
    char* end = nullptr;
    // Parsed for every pair but used only by --blksize, which is refused when the value is empty,
    // has trailing characters or exceeds 65535 and then falls to the bad-argument branch.
    unsigned long v = std::strtoul(args[i + 1].c_str(), &end, 10);
    if (args[i] == "--blksize" && !args[i + 1].empty() && !*end && v <= 65535) {
      get.blksize = static_cast<unsigned>(v);
    } else if (args[i] == "--mode") {
      get.mode = args[i + 1];
    } else if (args[i] == "--out") {
      out_path = args[i + 1];
    } else {
      std::fprintf(stderr, "box: tftp: bad argument %s\n", args[i].c_str());
      return kExitUsage;
    }
  }
  std::FILE* out = out_path.empty() ? nullptr : std::fopen(out_path.c_str(), "wb");
  if (!out_path.empty() && !out) {
    std::fprintf(stderr, "box: tftp: cannot write %s\n", out_path.c_str());
    return kExitFailed;
  }
  // The callback fails on a short fwrite; without --out the data is discarded and only counted.
  auto got = tftp_get(options.server, port, args[0], get, [&](std::span<const std::uint8_t> data) {
    return !out || std::fwrite(data.data(), 1, data.size(), out) == data.size();
  });
  // Closed before the result is checked so the file is closed on every path; a close failure still
  // prints the statistics but exits with 1.
  bool closed = !out || std::fclose(out) == 0;
  if (!got) {
    std::fprintf(stderr, "box: tftp: %s\n", got.error().message.c_str());
    return kExitFailed;
  }
  const auto& r = got.value();
  // A TFTP error packet from the server is a separate case from a transport failure in got.
  if (r.error_code) {
    std::fprintf(stderr, "box: tftp: ERROR %d %s\n", *r.error_code, printable(r.error_text).c_str());
    return kExitFailed;
  }
  std::printf("bytes: %llu\n", static_cast<unsigned long long>(r.bytes));
  std::printf("block-size: %u\n", r.block_size);
  std::printf("oack: %s\n", hex(r.oack).c_str());
  std::printf("data-packets: %llu\n", static_cast<unsigned long long>(r.data_packets));
  std::printf("repeats: %llu\n", static_cast<unsigned long long>(r.repeats));
  return closed ? kExitOk : kExitFailed;
}

// Built by concatenation so the pacing limit and the shared play options appear with their current
// values.
const std::string kUiHelp = std::string(
    "UI session: answers the configuration query, asks for screen updates, heartbeats every 2 s,\n"
    "           prints what the PC sends; a played file is read from the streaming server as the\n"
    "           box does (seek to the drop-off or 0, then read to the end; STREAM bytes status crc32),\n"
    "           acknowledged as it starts (with the open's or the seek's status) and reported with\n"
    "           a STOP acknowledge at its end; reads keep to the stream's own time (an MPEG stream's\n"
    "           pack clock, an audio file's rate), waiting at most ") + std::to_string(kMaxPaceWaitSeconds) +
    std::string(" s in all per play, so a\n"
    "           clip ends about as long after its start as it lasts (play reads as fast as it can);\n"
    "           --shot waits for a painted screen (more than one colour)\n"
    "    [--ntsc|--pal] [--shot FILE] [--shots DIR] [--seconds N] [--frames N] [--no-request] [--silent]\n"
    "    [--osd-file FILE] [--keys K,K,..] [--key-delay MS] [--key-every MS] [--position N]\n"
    "    [--osd KIND NAME] [--ack-error N] [--eop N] [--stream-port N]\n"
    "    ") + kPlayOptionsHelp;
const std::string kPlayHelp = std::string(
    "plays the PC's file PATH from the streaming server as the box does: open, seek to the\n"
    "           drop-off (or --seek), read to the end; prints each reply, then its bytes and crc\n"
    "    PATH ") + kPlayOptionsHelp;

// Listing order for usage; main finds rows by name, and the captureless lambdas adapt
// run_register, run_id, run_name and run_play, which take the server string, to the table's
// function-pointer type.
constexpr Subcommand kSubcommands[] = {
    {"rfb", "RFB 3.3 handshake of the UI connection; prints the server's answer", kUiPort, run_rfb},
    {"register", "registration [--claim ADDR] [--mac M] [--reply-port N] [--local ADDR] [--timeout MS]; prints where the servers listen",
     kRegPort,
     [](const Options& o, std::uint16_t port, const std::vector<std::string>& a) { return run_register(o.server, port, a); }},
    {"id", "ID request [--ciaddr ADDR] [--interface IF] [--length N] [--mac M] [--reply-port N] [--local ADDR] [--timeout MS]; prints the address and boot file given",
     kIdPort,
     [](const Options& o, std::uint16_t port, const std::vector<std::string>& a) { return run_id(o.server, port, a); }},
    {"name", "name image WIDTH HEIGHT [--fg RRGGBB] [--bg RRGGBB] [--size N] [--out FILE]", kNamePort,
     [](const Options& o, std::uint16_t port, const std::vector<std::string>& a) { return run_name(o.server, port, a); }},
    {"ui", nullptr, kUiPort, run_ui},
    {"tftp", "TFTP read of NAME [--blksize N] [--mode M] [--out FILE]; prints what came", kTftpPort, run_tftp},
    {"play", nullptr, kStreamPort,
     [](const Options& o, std::uint16_t port, const std::vector<std::string>& a) { return run_play(o.server, port, a); }},
};

void print_subcommand(std::FILE* to, const Subcommand& s) {
  // With no summary, ui gets kUiHelp and any other row gets kPlayHelp.
  const std::string summary = s.summary ? s.summary : std::string(s.name) == "ui" ? kUiHelp : kPlayHelp;
  std::fprintf(to, "  %-8s (port %u) %s\n", s.name, s.default_port, summary.c_str());
}

void print_notes(std::FILE* to, bool streams, bool keys) {
  if (streams) {
    std::fprintf(to,
                 "\nplayed streams: --seek BYTES starts there; --ff N and --rw N send N fast reads forward or\n"
                 "backward after --play-bytes BYTES (default 1048576) of play, in the order given, and play on;\n"
                 "--limit BYTES stops reading at exactly BYTES, its last read asking only for what is left\n"
                 "(a station never ends); --save FILE keeps the read bytes and each fast read's data in\n"
                 "FILE.fastN.\n");
  }
  if (keys) {
    std::fprintf(to, "\nkeys (--keys) by name or code:");
    for (const auto& k : remote_keys()) std::fprintf(to, " %s=%d", k.name, k.code);
    std::fprintf(to, "\n");
  }
}

void usage(std::FILE* to) {
  std::fprintf(to, "usage: box --server ADDR [--port N] SUBCOMMAND [ARGS]\n\nsubcommands:\n");
  for (const auto& s : kSubcommands) print_subcommand(to, s);
  print_notes(to, true, true);
}

// box [OPTIONS] SUBCOMMAND --help: that subcommand alone.
void subcommand_usage(const Subcommand& s) {
  std::printf("usage: box --server ADDR [--port N] %s [ARGS]\n\n", s.name);
  print_subcommand(stdout, s);
  const bool ui = std::string(s.name) == "ui";
  // play gets only the stream notes, ui gets both, and other subcommands get none.
  print_notes(stdout, ui || std::string(s.name) == "play", ui);
}

bool parse_port(const char* text, int& port) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  // Refuses empty text, trailing characters and values outside 1 to 65535; "8080" is accepted,
  // "80a" and "0" are not.
  if (!*text || *end || v < 1 || v > 65535) return false;
  port = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  int i = 1;
  // Global options are the leading arguments that start with '-'; the first that does not is the
  // subcommand name.
  for (; i < argc && argv[i][0] == '-'; ++i) {
    std::string opt = argv[i];
    if (opt == "--help" || opt == "-h") {
      usage(stdout);
      return kExitOk;
    }
    if (opt != "--server" && opt != "--port") {
      std::fprintf(stderr, "box: unknown option %s\n", opt.c_str());
      usage(stderr);
      return kExitUsage;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "box: %s needs a value\n", opt.c_str());
      return kExitUsage;
    }
    if (opt == "--server") {
      options.server = argv[++i];
    } else if (!parse_port(argv[++i], options.port)) {
      std::fprintf(stderr, "box: bad port %s\n", argv[i]);
      return kExitUsage;
    }
  }
  // Help counts only when the argument right after the subcommand is --help or -h, and then no
  // server is required.
  const bool help = i + 1 < argc && (std::string(argv[i + 1]) == "--help" || std::string(argv[i + 1]) == "-h");
  if (i >= argc || (options.server.empty() && !help)) {
    usage(stderr);
    return kExitUsage;
  }
  std::string name = argv[i++];
  std::vector<std::string> args(argv + i, argv + argc);
  for (const auto& s : kSubcommands) {
    if (name == s.name) {
      if (help) {
        subcommand_usage(s);
        return kExitOk;
      }
      // A --port given on the command line overrides the subcommand's default port.
      auto port = options.port > 0 ? static_cast<std::uint16_t>(options.port) : s.default_port;
      return s.run(options, port, args);
    }
  }
  std::fprintf(stderr, "box: unknown subcommand %s\n", name.c_str());
  usage(stderr);
  return kExitUsage;
}
