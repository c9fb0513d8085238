/*
 * Holds the libcurl setup shared by the HTTP layer: a global initialisation run once per process,
 * and one set of easy-handle options applied to every request.
 */
#include "platform/http/curl_setup.h"

#include <mutex>

namespace qbx::http {

void ensure_curl() {
  static std::once_flag once;
  // call_once keeps curl_global_init to a single run even when the first requests start on several
  // threads.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Returns null if the list cannot be allocated; both callers check for that before using it.
curl_slist* icy_aliases() { return curl_slist_append(nullptr, "ICY 200"); }

void common_options(CURL* easy, const std::string& url, const std::string& agent, curl_slist* aliases) {
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
  // No signals, as needed when transfers run on threads of their own.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP09_ALLOWED, 0L);
  curl_easy_setopt(easy, CURLOPT_HTTP200ALIASES, aliases);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
}

}  // namespace qbx::http
