#pragma once
// Downloading a playlist into a file: http and https only, a 2xx answer only, at most
// kMaxDownload bytes and kDownloadTimeoutSeconds.
#include <string>

namespace radio {

constexpr long kMaxDownload = 1L << 20;
constexpr long kDownloadTimeoutSeconds = 15;
constexpr const char* kUserAgent = "QbxRadio_MFCAddStation";

// Writes the body into fd (from its current position). False on any failure; what was
// written then is to be thrown away by the caller.
bool download_to_fd(const std::string& url, int fd);

}  // namespace radio
