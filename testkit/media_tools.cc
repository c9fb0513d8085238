#include "testkit/media_tools.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

extern char** environ;

namespace qbx::testkit {

std::string capture_output(const std::vector<std::string>& argv) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string out;
  if (rc == 0) {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, size_t(n));
  }
  ::close(fds[0]);
  if (rc != 0) return "";
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : "";
}

bool run_ffmpeg(const std::vector<std::string>& args) {
  // A marker on stdout tells success apart from an empty output.
  std::vector<std::string> argv = {"sh", "-c", "\"$@\" >/dev/null && echo ok", "sh"};
  argv.insert(argv.end(), {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"});
  argv.insert(argv.end(), args.begin(), args.end());
  return capture_output(argv) == "ok\n";
}

bool make_mpeg2_clip(const std::string& path, int seconds) {
  return run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=352x288:rate=25", "-t", std::to_string(seconds), "-c:v",
                     "mpeg2video", "-an", "-f", "vob", path});
}

std::map<std::string, std::string> probe(const std::string& file, const std::vector<std::string>& extra) {
  std::map<std::string, std::string> out;
  std::vector<std::string> argv = {"ffprobe", "-v", "error", "-of", "flat", "-show_format", "-show_streams"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(file);
  std::istringstream lines(capture_output(argv));
  std::string line;
  while (std::getline(lines, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    out[line.substr(0, eq)] = value;
  }
  return out;
}

}  // namespace qbx::testkit
