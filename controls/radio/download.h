#pragma once
// Downloading a playlist into the call's private file: http and https only, a 2xx answer
// only, at most 1 MiB in 15 s.
#include <string>

namespace radio {

constexpr const char* kUserAgent = "QbxRadio_MFCAddStation";

// False on any failure; the file then holds nothing to read.
bool download_playlist(const std::string& url, const std::string& path);

}  // namespace radio
