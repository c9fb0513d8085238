/*
 * Checks that a reader handed a FIFO returns within a bound instead of waiting for a writer.
 */
#include "testkit/fifo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

namespace qbx::testkit {

bool returns_promptly_on_fifo(const std::filesystem::path& path, const std::function<void()>& read,
                              std::chrono::seconds bound) {
  if (::mkfifo(path.c_str(), 0600) != 0) return false;
  std::promise<void> done;
  std::future<void> returned = done.get_future();
  std::thread reader([&] {
    read();
    done.set_value();
  });
  const bool prompt = returned.wait_for(bound) == std::future_status::ready;
  while (returned.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    // A non-blocking open of the write end succeeds only once the reader has the FIFO open;
    // closing it gives the reader end-of-file, retried every 100 ms.
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  }
  reader.join();
  return prompt;
}

}  // namespace qbx::testkit
