// boxcon: stand-in for the box's remote-console program. zelsms starts it as
//   boxcon CLIENT_ADDR CLIENT_PORT SOCKET
// with the client's connection on descriptor SOCKET. It greets the client and answers
// one command per line:
//   fds      the descriptors this program holds, one line
//   exit N   ends with exit code N
// anything else is echoed. It ends when the client goes.
#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool send_text(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The descriptors held, leaving out the one that reads the list.
std::string descriptors() {
  std::string out;
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return out;
  std::string own = std::to_string(::dirfd(d));
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == ".." || name == own) continue;
    if (!out.empty()) out += ' ';
    out += name;
  }
  ::closedir(d);
  return out;
}

void print_usage(std::FILE* to) {
  std::fprintf(to,
               "usage: boxcon CLIENT_ADDR CLIENT_PORT SOCKET\n"
               "commands: fds (the descriptors held), exit N (ends with code N); anything else is echoed\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    print_usage(stdout);
    return 0;
  }
  if (argc != 4 || argv[1][0] == '-') {
    print_usage(stderr);
    return 2;
  }
  char* end = nullptr;
  long fd = std::strtol(argv[3], &end, 10);
  if (*end != '\0' || fd < 0 || fd > 65535) {
    std::fprintf(stderr, "boxcon: bad socket %s\n", argv[3]);
    return 2;
  }
  int sock = static_cast<int>(fd);
  if (!send_text(sock, std::string("boxcon: console for ") + argv[1] + ":" + argv[2] + "\r\n")) return 1;
  std::string line;
  char c;
  for (;;) {
    ssize_t n = ::recv(sock, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    if (c == '\r') continue;
    if (c != '\n') {
      if (line.size() < 1024) line += c;
      continue;
    }
    if (line == "fds") {
      send_text(sock, descriptors() + "\r\n");
    } else if (line.rfind("exit ", 0) == 0) {
      return std::atoi(line.c_str() + 5);
    } else {
      send_text(sock, line + "\r\n");
    }
    line.clear();
  }
}
