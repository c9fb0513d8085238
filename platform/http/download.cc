/*
 * Downloads a link into a file with caps on size and time. curl hands the body to on_body, which
 * writes it to the file descriptor. Any failure removes the file afterwards: the size cap passed,
 * a curl error, a non-2xx status, or a failed close.
 */
#include <fcntl.h>
#include <unistd.h>

#include "platform/http/curl_setup.h"
#include "platform/http/http_get.h"

namespace qbx::http {

namespace {

struct Sink {
  int fd = -1;
  std::size_t written = 0;
  std::size_t limit = 0;
  bool too_big = false;
};

// Refuses a chunk that would take the total past the limit; returning less than n makes curl abort
// the transfer, and too_big records why. Partial writes are repeated until the whole chunk is
// written.
size_t on_body(char* data, size_t size, size_t count, void* self) {
  auto* s = static_cast<Sink*>(self);
  const size_t n = size * count;
  if (s->written + n > s->limit) {
    s->too_big = true;
    return 0;
  }
  size_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(s->fd, data + done, n - done);
    if (w < 0) return 0;
    done += size_t(w);
  }
  s->written += n;
  return n;
}

}  // namespace

Result<void> download(const std::string& url, const std::string& agent, const std::string& path,
                      DownloadLimits limits) {
  if (!is_http_url(url)) return Error{0, "not an http link"};
  ensure_curl();
  Sink sink;
  sink.limit = limits.max_bytes;
  // Owner-only permissions; an existing file is truncated.
  sink.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (sink.fd < 0) return errno_error("create " + path);
  CURL* e = curl_easy_init();
  curl_slist* aliases = icy_aliases();
  // Stays out-of-memory when the handle or the alias list could not be made, so that case fails
  // too.
  CURLcode code = CURLE_OUT_OF_MEMORY;
  long status = 0;
  if (e && aliases) {
    common_options(e, url, agent, aliases);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(limits.max_time.count()));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
    code = curl_easy_perform(e);
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  }
  if (e) curl_easy_cleanup(e);
  if (aliases) curl_slist_free_all(aliases);
  const bool closed = ::close(sink.fd) == 0;
  Result<void> result;
  // too_big is checked first, because the aborted write also leaves a non-OK curl code.
  if (sink.too_big)
    result = Error{0, "more than " + std::to_string(limits.max_bytes) + " bytes"};
  else if (code != CURLE_OK)
    result = Error{int(code), curl_easy_strerror(code)};
  else if (status < 200 || status > 299)
    result = Error{int(status), "status " + std::to_string(status)};
  else if (!closed)
    result = errno_error("write " + path);
  if (!result) ::unlink(path.c_str());
  return result;
}

}  // namespace qbx::http
