#pragma once
// testkit/radio_server.py (HTTP radio) or testkit/mmsh_server.py (Windows Media over HTTP)
// started for one test: a stream server on loopback that logs every request.
#include <optional>
#include <string>
#include <vector>

#include "platform/sys/process.h"
#include "testkit/temp_dir.h"

namespace qbx::testkit {

class RadioServer {
 public:
  enum class Kind { kHttp, kMmsh, kHttps };
  // media: the file served as the stream; root: the folder of /files/NAME (HTTP only).
  // kHttps serves HTTP over TLS with a self-signed certificate made for the test.
  RadioServer(const std::string& media, const std::string& root, Kind kind = Kind::kHttp);
  ~RadioServer();
  bool started() const { return port_ > 0; }
  int port() const { return port_; }
  // "http://127.0.0.1:PORT" (https for kHttps) followed by the path.
  std::string url(const std::string& path) const;
  // The log lines so far: "REQUEST\tAGENT" and "CLOSED".
  std::vector<std::string> log() const;
  // Waits (bounded) until the log holds at least `count` lines that equal `line`.
  bool wait_for_lines(const std::string& line, int count, int timeout_ms) const;

 private:
  TempDir dir_;
  std::string log_path_;
  int port_ = 0;
  Kind kind_;
  std::optional<sys::Process> process_;
};

}  // namespace qbx::testkit
