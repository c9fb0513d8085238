/*
 * Starts a Python HTTP, HTTPS or MMSH test server in its own folder and reports its port, URLs and
 * request log. The constructor spawns the script and polls the port file it writes. log and
 * wait_for_lines re-read the log file on each call, and the destructor kills the server.
 */
#include "testkit/radio_server.h"

#include "testkit/command.h"
#include "testkit/wait.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qbx::testkit {

RadioServer::RadioServer(const std::string& media, const std::string& root, Kind kind) : kind_(kind) {
  log_path_ = dir_.str() + "/requests.log";
  const std::string port_file = dir_.str() + "/port";
  sys::SpawnOptions o;
  o.program = "/usr/bin/python3";
  if (kind == Kind::kHttps) {
    const std::string cert = dir_.str() + "/cert.pem", key = dir_.str() + "/key.pem";
    capture_output({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-subj", "/CN=127.0.0.1",
                    "-days", "1", "-keyout", key, "-out", cert});
    if (!std::filesystem::exists(cert)) return;
    o.args = {RADIO_SERVER_SCRIPT, "--media", media, "--root", root, "--log", log_path_, "--port-file", port_file,
              "--tls-cert", cert, "--tls-key", key};
  } else if (kind == Kind::kHttp) {
    o.args = {RADIO_SERVER_SCRIPT, "--media", media, "--root", root, "--log", log_path_, "--port-file", port_file};
  } else {
    // Any other kind runs the MMSH script, which gets no --root.
    o.args = {MMSH_SERVER_SCRIPT, "--media", media, "--log", log_path_, "--port-file", port_file};
  }
  o.inherit = {{2, 2}};
  auto p = sys::Process::spawn(o);
  if (!p) return;
  process_.emplace(std::move(p.value()));
  wait_until(
      [&] {
        std::ifstream in(port_file);
        // A missing or partly written file reads as 0, so the wait goes on; after a timeout port_
        // is left at 0.
        if (!(in >> port_)) port_ = 0;
        return port_ != 0;
      },
      std::chrono::seconds(10));
}

RadioServer::~RadioServer() {
  if (process_) {
    // Killed outright, with no graceful stop, then waited on for up to 5 seconds.
    process_->signal(SIGKILL);
    process_->wait(5000);
  }
}

std::string RadioServer::url(const std::string& path) const {
  return (kind_ == Kind::kHttps ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
}

std::vector<std::string> RadioServer::log() const {
  std::vector<std::string> lines;
  std::ifstream in(log_path_);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

bool RadioServer::wait_for_lines(const std::string& line, int count, int timeout_ms) const {
  return wait_until(
      [&] {
        auto lines = log();
        // Counts exact whole-line matches, so a count of 2 needs the same request logged twice.
        return std::count(lines.begin(), lines.end(), line) >= count;
      },
      std::chrono::milliseconds(timeout_ms));
}

}  // namespace qbx::testkit
