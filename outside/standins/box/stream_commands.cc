/*
 * Turns the play subcommand's arguments into PlayOptions, connects a StreamClient, runs
 * play_stream with its report going to standard output, and maps the outcome to an exit code.
 * parse_play_option moves the caller's index past any value it takes, so a caller's loop resumes
 * after it.
 */
#include "outside/standins/box/stream_commands.h"

#include <cstdio>
#include <cstdlib>

#include "outside/standins/box/stream.h"

namespace qbx::box {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kConnectMs = 5000;
constexpr int kReplyMs = 30000;  // a transcoded read gives up after about 20 s
constexpr std::uint32_t kReadCount = 512 * 1024;

// Parses base 10, and the whole text must be consumed: "12x" fails on *end and "-5" fails on v <
// 0. Empty text is checked on its own because strtoll would leave end at the terminator and pass
// it.
bool whole_number(const std::string& text, long long max, long long& out) {
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end || v < 0 || v > max) return false;
  out = v;
  return true;
}

}  // namespace

const char* const kPlayOptionsHelp =
    "[--seek BYTES] [--ff N] [--rw N] [--play-bytes BYTES] [--limit BYTES] [--save FILE]";

int parse_play_option(const std::vector<std::string>& args, std::size_t& i, PlayOptions& o) {
  const std::string& a = args[i];
  // --out is taken as another spelling of --save.
  if (a != "--seek" && a != "--ff" && a != "--rw" && a != "--play-bytes" && a != "--limit" && a != "--save" &&
      a != "--out")
    return 0;
  if (i + 1 >= args.size()) {
    std::fprintf(stderr, "box: %s needs a value\n", a.c_str());
    return -1;
  }
  // Moving i onto the value makes the caller's next step skip it.
  const std::string& value = args[++i];
  long long v = 0;
  if (a == "--save" || a == "--out") {
    o.save = value;
    return 1;
  }
  // --ff and --rw counts stop at 10000, so the int cast below keeps them whole; byte values may go
  // up to 2^62.
  const long long max = a == "--ff" || a == "--rw" ? 10000 : (1LL << 62);
  if (!whole_number(value, max, v)) {
    std::fprintf(stderr, "box: bad value of %s: %s\n", a.c_str(), value.c_str());
    return -1;
  }
  if (a == "--seek") o.seek = v;
  else if (a == "--ff" || a == "--rw") o.tricks.push_back({a == "--ff", static_cast<int>(v)});
  else if (a == "--play-bytes") o.play_bytes = static_cast<std::uint64_t>(v);
  else o.limit = static_cast<std::uint64_t>(v);
  return 1;
}

int run_play(const std::string& server, std::uint16_t port, const std::vector<std::string>& args) {
  // args[0] is PATH, so options are parsed from index 1.
  if (args.empty()) {
    std::fprintf(stderr, "box: play PATH %s\n", kPlayOptionsHelp);
    return kExitUsage;
  }
  PlayOptions options;
  options.read_count = kReadCount;
  options.print_reads = true;
  for (std::size_t i = 1; i < args.size(); ++i) {
    int taken = parse_play_option(args, i, options);
    if (taken < 0) return kExitUsage;
    if (taken == 0) {
      std::fprintf(stderr, "box: play: bad argument %s\n", args[i].c_str());
      return kExitUsage;
    }
  }
  auto client = StreamClient::connect(server, port, kConnectMs);
  if (!client) {
    std::fprintf(stderr, "box: play: %s\n", client.error().message.c_str());
    return kExitFailed;
  }
  // Replies get 30 s here instead of StreamClient's 10 s default.
  client->set_timeout_ms(kReplyMs);
  PlayOutcome r = play_stream(*client, args[0], options, stdout);
  if (r.failed) {
    std::fprintf(stderr, "box: play: %s\n", r.error.c_str());
    return kExitFailed;
  }
  // The byte count and crc are printed even when a status refused the play, before exit code 1.
  std::printf("bytes: %llu\ncrc: %08x\n", static_cast<unsigned long long>(r.bytes), r.crc);
  if (r.status != 0) {
    std::fprintf(stderr, "box: play: refused with status %d\n", r.status);
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace qbx::box
