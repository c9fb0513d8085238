#pragma once
// The service manager's end of $NOTIFY_SOCKET, for programs that report to systemd.
#include <chrono>
#include <filesystem>
#include <string>

namespace qbx::testkit {

class NotifySocket {
 public:
  explicit NotifySocket(const std::filesystem::path& path);
  ~NotifySocket();
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;
  const std::string& path() const { return path_; }
  // Every message until one holds the text; all of them, joined by "|".
  std::string wait_for(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(15));

 private:
  std::string path_;
  int fd_ = -1;
  std::string seen_;
};

}  // namespace qbx::testkit
