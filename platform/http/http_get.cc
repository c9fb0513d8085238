/*
 * Runs an HTTP GET on a thread of its own and hands the body to a reader that never blocks. open
 * builds a Transfer, starts run on a thread, and waits until a final status is noted or the
 * transfer ends. Transfer's mutex guards everything that the curl thread and the reader share: the
 * buffer with its read head, the status, the done flag, the stop flag and the open socket. on_body
 * blocks while kBufferLimit bytes are unread, and read wakes it. stop, set by the destructor,
 * makes the callbacks abort, and shutting the socket down wakes a receive blocked in the kernel.
 */
#include "platform/http/http_get.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/base/text.h"
#include "platform/http/curl_setup.h"

namespace qbx::http {

bool is_http_url(const std::string& url) {
  // Compares only the scheme prefix, ignoring case; everything after it is left to libcurl to
  // parse.
  return base::ci_ncompare(url, "http://", 7) == 0 || base::ci_ncompare(url, "https://", 8) == 0;
}

namespace {

// Groups curl's codes into the failures a caller can act on; any code not listed counts as a
// connect failure.
OpenFailure failure_of(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return OpenFailure::kNameNotResolved;
    case CURLE_URL_MALFORMAT:
      return OpenFailure::kBadUrl;
    case CURLE_UNSUPPORTED_PROTOCOL:  // also an HTTP/0.9 answer
    case CURLE_WEIRD_SERVER_REPLY:
      return OpenFailure::kBadAnswer;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
      return OpenFailure::kTls;
    default:
      return OpenFailure::kConnect;
  }
}

}  // namespace

struct Get::Transfer {
  CURL* easy = nullptr;
  curl_slist* aliases = nullptr;
  std::thread thread;

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::uint8_t> buffer;
  // Bytes before head have already been read; on_body drops them once they make up at least half
  // of the buffer.
  std::size_t head = 0;  // first unread byte of buffer
  bool status_known = false;
  int status = 0;
  bool done = false;
  CURLcode result = CURLE_OK;
  bool stop = false;
  bool location_seen = false;  // in the answer whose headers are coming
  curl_socket_t socket = CURL_SOCKET_BAD;

  // stop is set and the socket shut down under the lock, so on_open_socket cannot open another
  // socket afterwards; the thread must be joined before the handle is cleaned up, because run is
  // still using it.
  ~Transfer() {
    {
      std::lock_guard lock(mutex);
      stop = true;
      // A transfer blocked in the kernel is woken by the shutdown.
      if (socket != CURL_SOCKET_BAD) ::shutdown(socket, SHUT_RDWR);
    }
    changed.notify_all();
    if (thread.joinable()) thread.join();
    if (easy) curl_easy_cleanup(easy);
    if (aliases) curl_slist_free_all(aliases);
  }

  std::size_t unread() const { return buffer.size() - head; }

  // The caller holds mutex. Records the final status, skipping 1xx interim answers and redirects
  // that carried a Location header, which libcurl follows. For example, a 302 with Location is
  // passed over, and the 200 of the next answer is recorded.
  void note_status_locked() {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 100 && code < 200) return;  // an interim answer
    if (location_seen && code >= 300 && code < 400) return;  // libcurl follows it
    status = int(code);
    status_known = true;
    changed.notify_all();
  }

  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const size_t n = size * count;
    // A blank line ends one answer's headers, and at that point its status is final.
    const bool blank = (n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n');
    const std::string_view line(data, n);
    if (base::ci_ncompare(line, "location:", 9) == 0) {
      std::lock_guard lock(t->mutex);
      t->location_seen = true;
    }
    // A status line starts a new answer, so a Location header from an earlier answer no longer
    // counts.
    if (base::ci_ncompare(line, "http/", 5) == 0 || base::ci_ncompare(line, "icy ", 4) == 0) {
      std::lock_guard lock(t->mutex);
      t->location_seen = false;  // a new answer begins
    }
    if (blank) {
      std::lock_guard lock(t->mutex);
      t->note_status_locked();
    }
    return n;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const size_t n = size * count;
    std::unique_lock lock(t->mutex);
    // Records the status here when no blank header line has done so yet.
    if (!t->status_known) t->note_status_locked();
    // Holds curl's thread while kBufferLimit or more bytes are unread; read or the destructor
    // wakes it.
    t->changed.wait(lock, [&] { return t->stop || t->unread() < kBufferLimit; });
    if (t->stop) return 0;  // aborts the transfer
    // For example, 300 bytes stored with head at 200 satisfies 200 >= 150, so the 200 read bytes
    // are erased and head returns to 0.
    if (t->head > 0 && t->head >= t->buffer.size() / 2) {
      t->buffer.erase(t->buffer.begin(), t->buffer.begin() + std::ptrdiff_t(t->head));
      t->head = 0;
    }
    t->buffer.insert(t->buffer.end(), data, data + n);
    return n;
  }

  // libcurl calls this periodically even when no data flows, so a stalled transfer still sees stop
  // and aborts.
  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(self);
    std::lock_guard lock(t->mutex);
    return t->stop ? 1 : 0;
  }

  // Records each socket curl opens so that the destructor can shut it down; once stop is set, no
  // new socket is opened.
  static curl_socket_t on_open_socket(void* self, curlsocktype, curl_sockaddr* address) {
    auto* t = static_cast<Transfer*>(self);
    std::lock_guard lock(t->mutex);
    if (t->stop) return CURL_SOCKET_BAD;
    curl_socket_t s = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    t->socket = s;
    return s;
  }

  // Forgets the socket only when it is the recorded one, so closing an older connection does not
  // hide the current one.
  static int on_close_socket(void* self, curl_socket_t s) {
    auto* t = static_cast<Transfer*>(self);
    {
      std::lock_guard lock(t->mutex);
      if (t->socket == s) t->socket = CURL_SOCKET_BAD;
    }
    return ::close(s);
  }

  void run() {
    CURLcode code = curl_easy_perform(easy);
    std::lock_guard lock(mutex);
    done = true;
    result = code;
    // A successful transfer always ends with a status noted, which open waits for.
    if (!status_known && code == CURLE_OK) note_status_locked();
    changed.notify_all();
  }
};

Get::Get(std::unique_ptr<Transfer> transfer, int status) : transfer_(std::move(transfer)), status_(status) {}

Get::~Get() = default;

std::unique_ptr<Get> Get::open(const std::string& url, const GetOptions& options, OpenError* error) {
  auto fail = [&](OpenFailure f, std::string message) -> std::unique_ptr<Get> {
    if (error) *error = {f, std::move(message)};
    return nullptr;
  };
  if (!is_http_url(url)) return fail(OpenFailure::kBadUrl, "not an http link");
  ensure_curl();
  auto t = std::make_unique<Transfer>();
  t->easy = curl_easy_init();
  t->aliases = icy_aliases();
  if (!t->easy || !t->aliases) return fail(OpenFailure::kConnect, "no memory for the transfer");
  CURL* e = t->easy;
  common_options(e, url, options.agent, t->aliases);
  // HTTP/1.0 is sent only when asked for. status_wait also serves as the connect timeout, and no
  // limit is set for the whole transfer.
  if (options.http10) curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0));
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(options.status_wait.count()));
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, t.get());
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Transfer::on_open_socket);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, t.get());
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &Transfer::on_close_socket);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, t.get());
  // The thread gets a raw pointer; Transfer's destructor joins the thread, so the pointer stays
  // valid for as long as the thread runs, including on the failure returns below.
  t->thread = std::thread([raw = t.get()] { raw->run(); });

  std::unique_lock lock(t->mutex);
  // Waits up to status_wait for either a status or the end of the transfer.
  const bool answered = t->changed.wait_for(lock, options.status_wait, [&] { return t->status_known || t->done; });
  if (!answered) {
    lock.unlock();
    // Returning destroys t, whose destructor stops and joins the running thread; the lock is
    // released first because the destructor takes it.
    return fail(OpenFailure::kConnect, "no answer in time");
  }
  // The transfer ended without a status, so curl's result code says why.
  if (!t->status_known) {
    const CURLcode code = t->result;
    lock.unlock();
    return fail(failure_of(code), curl_easy_strerror(code));
  }
  const int status = t->status;
  lock.unlock();
  return std::unique_ptr<Get>(new Get(std::move(t), status));
}

ReadResult Get::read(std::uint8_t* buffer, std::size_t length) {
  Transfer& t = *transfer_;
  ReadResult r;
  {
    std::lock_guard lock(t.mutex);
    // Copies whatever is buffered, up to length; with nothing buffered the state stays kPending
    // until run has set done, and then it is kEnd or kError depending on curl's result.
    const std::size_t n = std::min(length, t.unread());
    if (n > 0) {
      std::copy_n(t.buffer.begin() + std::ptrdiff_t(t.head), n, buffer);
      t.head += n;
      r = {n, ReadState::kData};
    } else if (t.done) {
      r.state = t.result == CURLE_OK ? ReadState::kEnd : ReadState::kError;
    }
  }
  // Wakes on_body after the lock is released, since the read has made room in the buffer.
  if (r.count > 0) t.changed.notify_all();
  return r;
}

}  // namespace qbx::http
