#pragma once
// The options every request of this layer shares.
#include <curl/curl.h>

#include <string>

namespace qbx::http {

// libcurl's global start-up, done once per process.
void ensure_curl();

// Agent, http and https only (redirects included), certificate checks on, "ICY 200" taken
// as a 200 status line, HTTP/0.9 answers refused, no signals.
// The alias list must outlive the handle.
void common_options(CURL* easy, const std::string& url, const std::string& agent, curl_slist* aliases);

// The "ICY 200" alias list; free with curl_slist_free_all.
curl_slist* icy_aliases();

}  // namespace qbx::http
