// Child program of the process tests: reports what it was given.
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  // Exit code 100 covers a missing mode, an unknown mode, and a known mode given the wrong number
  // of arguments.
  if (argc < 2) return 100;
  std::string mode = argv[1];
  if (mode == "fds") {
    // Every open descriptor but the one reading the folder: "number target".
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return 101;
    int own = dirfd(dir);
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      int fd = atoi(e->d_name);
      // The descriptor of the directory stream itself exists only while listing, so it is left
      // out.
      if (fd == own) continue;
      char link[64], target[PATH_MAX] = {};
      std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
      // readlink does not add a zero; the zero-filled buffer and the size minus one keep the
      // target terminated.
      ssize_t n = readlink(link, target, sizeof target - 1);
      std::printf("%d %s\n", fd, n > 0 ? target : "?");
    }
    closedir(dir);
    return 0;
  }
  if (mode == "exit" && argc == 3) return atoi(argv[2]);
  if (mode == "sleep" && argc == 3) {
    // The argument is in milliseconds.
    usleep(static_cast<useconds_t>(atoi(argv[2])) * 1000);
    return 0;
  }
  if (mode == "write" && argc == 4) {
    // The text argv[3] is written to the descriptor whose number is argv[2]; a short or failed
    // write exits with 102.
    ssize_t n = write(atoi(argv[2]), argv[3], strlen(argv[3]));
    return n == static_cast<ssize_t>(strlen(argv[3])) ? 0 : 102;
  }
  if (mode == "cwd") {
    char buf[PATH_MAX];
    if (!getcwd(buf, sizeof buf)) return 103;
    std::printf("%s\n", buf);
    return 0;
  }
  if (mode == "env" && argc == 3) {
    const char* v = getenv(argv[2]);
    std::printf("%s\n", v ? v : "(unset)");
    return 0;
  }
  return 100;
}
