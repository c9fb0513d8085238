#include "filters/radiosource/radio_link.h"

#include <thread>

namespace qbx::radiosource {

std::unique_ptr<http::Get> open_radio_link(const std::string& link) {
  const http::GetOptions options{.agent = kAgent, .http10 = true};
  const auto start = std::chrono::steady_clock::now();
  int failures = 0;
  for (;;) {
    http::OpenError error{};
    auto get = http::Get::open(link, options, &error);
    if (get) {
      // An error page is no stream: the player then tries the next entry.
      if (get->status() >= 200 && get->status() <= 299) return get;
      return nullptr;
    }
    // What a second send cannot mend is refused at once.
    if (error.failure == http::OpenFailure::kBadUrl || error.failure == http::OpenFailure::kBadAnswer ||
        error.failure == http::OpenFailure::kTls)
      return nullptr;
    std::this_thread::sleep_for(kRetryPause);
    ++failures;
    if (failures >= kNameFailuresBeforeGiveUp && error.failure == http::OpenFailure::kNameNotResolved)
      return nullptr;
    if (failures > kMaxSendFailures) return nullptr;
    if (std::chrono::steady_clock::now() - start >= kRetryTimeLimit) return nullptr;
  }
}

}  // namespace qbx::radiosource
