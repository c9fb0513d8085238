#pragma once
// An HTTP GET whose body is read without blocking: open() returns once the answer's status
// is known; a transfer thread then fills a bounded buffer that read() takes from. The
// proxy comes from the environment (http_proxy, https_proxy, no_proxy), as libcurl reads it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/base/result.h"

namespace qbx::http {

// How long one attempt may wait for the status; the body then has no time limit.
inline constexpr std::chrono::milliseconds kStatusWait{10000};
// Bytes received ahead of the reader; the transfer waits while the buffer is full.
inline constexpr std::size_t kBufferLimit = 256 * 1024;

struct GetOptions {
  std::string agent;             // User-Agent
  bool http10 = false;           // send HTTP/1.0 (radio servers answer it with a plain stream)
  std::chrono::milliseconds status_wait = kStatusWait;
};

// Why an open failed, so that a caller can tell what is worth retrying.
enum class OpenFailure {
  kBadUrl,          // not an http or https link, or one that cannot be parsed
  kNameNotResolved,
  kConnect,         // refused, timed out, reset before the status came
  kBadAnswer,       // the status line is neither HTTP nor "ICY 200"
  kTls,             // the certificate or the TLS handshake failed
};

struct OpenError {
  OpenFailure failure;
  std::string message;
};

enum class ReadState { kData, kPending, kEnd, kError };

struct ReadResult {
  std::size_t count = 0;
  ReadState state = ReadState::kPending;
};

class Get {
 public:
  ~Get();  // stops the transfer and joins its thread
  Get(const Get&) = delete;
  Get& operator=(const Get&) = delete;

  // The status of the answer is known when this returns successfully ("ICY 200" counts
  // as 200). Any status is returned; the caller decides which it takes.
  static std::unique_ptr<Get> open(const std::string& url, const GetOptions& options, OpenError* error);

  int status() const { return status_; }

  // Takes up to `length` buffered bytes; never waits. kPending: nothing yet; kEnd: the body
  // is complete and drained; kError: the transfer broke and what came is drained.
  ReadResult read(std::uint8_t* buffer, std::size_t length);

 private:
  struct Transfer;
  explicit Get(std::unique_ptr<Transfer> transfer, int status);
  std::unique_ptr<Transfer> transfer_;
  int status_;
};

// True for a link that names the http or https scheme (any letter case).
bool is_http_url(const std::string& url);

struct DownloadLimits {
  std::size_t max_bytes = 1024 * 1024;
  std::chrono::milliseconds max_time{15000};
};

// Fetches the link into the file (created or truncated). Fails on a transfer error, a non-2xx
// status, or when a limit is passed; the file is then removed.
Result<void> download(const std::string& url, const std::string& agent, const std::string& path,
                      DownloadLimits limits = {});

}  // namespace qbx::http
