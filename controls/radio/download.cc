/*
 * Fetches a playlist through the shared HTTP download with this control's user agent, keeping only
 * success or failure.
 */
#include "controls/radio/download.h"

#include "platform/http/http_get.h"

namespace radio {

bool download_playlist(const std::string& url, const std::string& path) {
  return static_cast<bool>(qbx::http::download(url, kUserAgent, path));
}

}  // namespace radio
