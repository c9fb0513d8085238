#pragma once
// Opening a radio stream: HTTP/1.0 GET with the radio agent, the sends retried while the
// server cannot be reached.
#include <chrono>
#include <memory>
#include <string>

#include "platform/http/http_get.h"

namespace qbx::radiosource {

inline constexpr const char* kAgent = "QbxRadioRenderer";
inline constexpr std::chrono::milliseconds kRetryPause{10};
inline constexpr int kMaxSendFailures = 500;      // then give up: 501 sends in all
inline constexpr int kNameFailuresBeforeGiveUp = 3;
// All the sends of one link end after this, else 501 connect time-outs would take hours.
inline constexpr std::chrono::seconds kRetryTimeLimit{30};
// The longest link, its terminator included.
inline constexpr std::size_t kLinkBufferSize = 260;

// The open stream, or null: the link was not http/https, the server could not be reached
// within the retries, or it answered with a status outside 2xx.
std::unique_ptr<http::Get> open_radio_link(const std::string& link);

}  // namespace qbx::radiosource
