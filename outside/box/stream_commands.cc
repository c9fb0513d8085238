/*
 * Runs the play subcommand: it parses the options after the path, connects, opens the path, seeks
 * to the given byte offset and reads until a reply carries no data. Each reply's status and
 * numbers are printed and flushed as it arrives, and the data can be copied to a file. A refused
 * step or failed call closes that file and returns 1; bad arguments return 2 before anything is
 * opened.
 */
#include "outside/box/stream_commands.h"

#include <cstdio>
#include <cstdlib>

#include "outside/box/stream.h"

namespace qbx::box {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kConnectMs = 5000;
constexpr int kReplyMs = 30000;  // a transcoded read gives up after about 20 s
// Each read asks for up to 512 KiB.
constexpr std::uint32_t kReadCount = 512 * 1024;

}  // namespace

int run_play(const std::string& server, std::uint16_t port, const std::vector<std::string>& args) {
  // The path comes first and each option takes a value, so a valid list has odd length: PATH alone
  // is 1, PATH --seek 100 is 3.
  if (args.empty() || args.size() % 2 == 0) {
    std::fprintf(stderr, "box: play PATH [--seek BYTES] [--out FILE]\n");
    return kExitUsage;
  }
  std::int64_t seek = 0;
  std::string out_path;
  for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == "--seek") {
      char* end = nullptr;
      long long v = std::strtoll(args[i + 1].c_str(), &end, 10);
      // strtoll leaves end at the first unparsed character, so "12x" fails on *end; an empty value
      // is caught before that, and negative offsets are refused.
      if (args[i + 1].empty() || *end || v < 0) {
        std::fprintf(stderr, "box: play: bad offset %s\n", args[i + 1].c_str());
        return kExitUsage;
      }
      seek = v;
    } else if (args[i] == "--out") {
      out_path = args[i + 1];
    } else {
      std::fprintf(stderr, "box: play: bad argument %s\n", args[i].c_str());
      return kExitUsage;
    }
  }
  std::FILE* out = nullptr;
  if (!out_path.empty() && !(out = std::fopen(out_path.c_str(), "wb"))) {
    std::fprintf(stderr, "box: play: cannot write %s\n", out_path.c_str());
    return kExitFailed;
  }
  // Every failure after the output file may be open goes through here, so the file is closed
  // before 1 is returned.
  auto fail = [&](const std::string& what) {
    if (out) std::fclose(out);
    std::fprintf(stderr, "box: play: %s\n", what.c_str());
    return kExitFailed;
  };
  auto client = StreamClient::connect(server, port, kConnectMs);
  if (!client) return fail(client.error().message);
  client->set_timeout_ms(kReplyMs);
  auto open = client->open(args[0]);
  if (!open) return fail(open.error().message);
  std::printf("OPEN status=%u kind=%u width=%u height=%u rate=%u size=%lld dropoff=%lld id=%u\n",
              open->header.status(), open->kind(), open->width(), open->height(), open->rate(),
              static_cast<long long>(open->size()), static_cast<long long>(open->dropoff()), open->stream_id());
  std::fflush(stdout);
  if (open->header.status() != 0) return fail("open refused");
  auto sought = client->seek(seek, 0);
  if (!sought) return fail(sought.error().message);
  std::printf("SEEK status=%u offset=%lld\n", sought->status(), static_cast<long long>(seek));
  std::fflush(stdout);
  if (sought->status() != 0) return fail("seek refused");
  DataReply reply;
  std::uint64_t total = 0;
  for (;;) {
    auto r = client->read_into(kReadCount, reply);
    if (!r) return fail(r.error().message);
    std::printf("READ status=%u n=%zu position=%lld\n", reply.header.status(), reply.data.size(),
                static_cast<long long>(reply.position));
    std::fflush(stdout);
    if (reply.header.status() != 0) return fail("read refused");
    // A reply with status 0 and no data is the end of the stream and the only way out of the loop
    // that succeeds.
    if (reply.data.empty()) break;
    total += reply.data.size();
    if (out && std::fwrite(reply.data.data(), 1, reply.data.size(), out) != reply.data.size()) {
      return fail("cannot write " + out_path);
    }
  }
  if (out && std::fclose(out) != 0) {
    // Cleared so that fail does not close the file a second time.
    out = nullptr;
    return fail("cannot write " + out_path);
  }
  std::printf("bytes: %llu\n", static_cast<unsigned long long>(total));
  return kExitOk;
}

}  // namespace qbx::box
