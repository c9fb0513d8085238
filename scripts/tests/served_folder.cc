#include "scripts/tests/served_folder.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "testkit/running_program.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"

namespace qbx::scripts::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kStreamPort = 6337;

void give(const fs::path& path, uid_t uid) {
  if (::lchown(path.c_str(), uid, uid) != 0) throw std::runtime_error("cannot give " + path.string() + " away");
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(path, ec))) return;
  for (const auto& entry : fs::recursive_directory_iterator(path)) give(entry.path(), uid);
}

// A uid and name no account of the machine has.
uid_t free_uid() {
  for (uid_t uid = 61000 + static_cast<uid_t>(::getpid() % 3000);; ++uid) {
    if (!::getpwuid(uid)) return uid;
  }
}

}  // namespace

ServedFolder::ServedFolder(const std::string& subnet, bool connected) : subnet_(subnet) {
  // The test's folder stands in for the machine: the user may pass through it.
  const fs::path base = folder_.work().parent_path();
  if (::chmod(base.c_str(), 0755) != 0) throw std::runtime_error("chmod " + base.string());
  uid_ = free_uid();
  user_ = "qbxserve" + std::to_string(uid_);
  home_ = base / "home";
  fs::create_directories(home_);
  give(home_, uid_);
  passwd_ = base / "passwd";
  testkit::write_file(passwd_, testkit::read_file("/etc/passwd") + user_ + ":x:" + std::to_string(uid_) + ":" +
                                   std::to_string(uid_) + "::" + home_.string() + ":/bin/sh\n");
  // The settings the test gives the programs: theirs to write, as a user's own are.
  testkit::write_file(folder_.debug_log(), "");
  give(folder_.debug_log(), uid_);
  give(base / "root", uid_);
  // The program folder as installed: all of it root's and written by nobody else, or the
  // script refuses it (a build of another user's is copied as root's).
  if (::chmod(folder_.dir().c_str(), 0755) != 0) throw std::runtime_error("chmod " + folder_.dir());
  std::vector<fs::path> laid_out;
  for (const auto& entry : fs::recursive_directory_iterator(folder_.dir())) laid_out.push_back(entry.path());
  for (const fs::path& path : laid_out) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("no " + path.string());
    const mode_t installed = st.st_mode & 0755;
    if (S_ISDIR(st.st_mode) && (st.st_mode & 022) != 0 && ::chmod(path.c_str(), installed) != 0)
      throw std::runtime_error("chmod " + path.string());
    if (!S_ISREG(st.st_mode) || (st.st_uid == 0 && (st.st_mode & 022) == 0)) continue;
    const fs::path copy = path.string() + ".root";
    fs::copy_file(path, copy);
    fs::permissions(copy, fs::perms(installed));
    fs::rename(copy, path);
  }

  pc_ = std::make_unique<testkit::NetNs>("serve");
  box_ = std::make_unique<testkit::NetNs>("servebox");
  pc_->loopback_up();
  if (connected) connect();
}

void ServedFolder::connect(bool pc_addressed) {
  if (connected_) return;
  const std::string tag = std::to_string(::getpid() % 100000);
  pc_if_ = "svp" + tag;
  testkit::veth_pair(pc_.get(), pc_if_, pc_addressed ? subnet_ + ".1/24" : "", box_.get(), "svb" + tag,
                     subnet_ + ".2/24");
  connected_ = true;
}

void ServedFolder::address_pc() {
  if (pc_->exec("ip addr add " + subnet_ + ".1/24 brd + dev " + pc_if_) != 0) throw std::runtime_error("no address for the PC");
}

void ServedFolder::rename_program_folder(const std::string& name) {
  const fs::path old_name = fs::path(folder_.dir()).parent_path();
  const fs::path new_name = old_name.parent_path() / name;
  fs::rename(old_name, new_name);
  fs::create_symlink(name, old_name);
}

ServedFolder::~ServedFolder() {
  if (script_ && script_->wait(0) == sys::WaitResult::Timeout) stop();
  // Whatever outlived the script must not outlive the test.
  for (const char* program : {"zelsms", "QbxStart", "QbxMedia"}) {
    while (pid_t pid = pid_of(program)) {
      ::kill(pid, SIGKILL);
      testkit::wait_until([&] { return pid_of(program) != pid; }, 2s);
    }
  }
}

void ServedFolder::start() {
  std::string progdir = folder_.dir();
  progdir.pop_back();
  sys::SpawnOptions s;
  s.program = "/usr/sbin/ip";
  s.args = {"netns", "exec", pc_->name(), "/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
            "mount --bind \"$0\" /etc/passwd && exec \"$@\"", passwd_.string(), "/bin/bash", SERVE_SCRIPT, progdir};
  // The atom table follows the runtime folder the script makes.
  for (auto& [name, value] : folder_.environment()) {
    if (name != "QBX_ATOMS") s.env_set.emplace_back(name, value);
  }
  s.env_set.emplace_back("SUDO_USER", user_);
  const std::string work = folder_.work().string();
  int out = ::open((work + "/serve.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int err = ::open((work + "/serve.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  s.inherit = {{1, out}, {2, err}};
  auto p = sys::Process::spawn(s);
  ::close(out);
  ::close(err);
  if (!p) throw std::runtime_error("cannot start scripts/serve: " + p.error().message);
  script_ = std::move(p).value();
}

std::optional<int> ServedFolder::stop(int signo) {
  if (!script_) return std::nullopt;
  script_->signal(signo);
  if (script_->wait(30000) != sys::WaitResult::Signaled) return std::nullopt;
  return script_->exit_code();
}

std::string ServedFolder::err() const { return testkit::read_file(folder_.work() / "serve.err"); }
std::string ServedFolder::debug_log() const { return testkit::read_file(folder_.debug_log()); }

pid_t ServedFolder::pid_of(const std::string& program) const {
  const std::string exe = fs::weakly_canonical(folder_.path(program)).string();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (fs::read_symlink(entry.path() / "exe", ec) == exe && !ec) return static_cast<pid_t>(std::stol(name));
  }
  return 0;
}

pid_t ServedFolder::wait_for_zelsms(pid_t not_this, std::chrono::seconds limit) const {
  pid_t pid = 0;
  const bool serving = testkit::wait_until(
      [&] {
        pid = pid_of("zelsms");
        return pid != 0 && pid != not_this && testkit::wait_for_port(pid, true, kStreamPort, std::chrono::milliseconds(0));
      },
      limit);
  return serving ? pid : 0;
}

int ServedFolder::run_as_user(const std::string& env, const std::string& command_line) const {
  const std::string id = std::to_string(uid_);
  return testkit::run_command("setpriv --reuid=" + id + " --regid=" + id + " --clear-groups /usr/bin/env -i " + env +
                              " " + command_line);
}

std::string status_field(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(name + ":", 0) != 0) continue;
    std::istringstream fields(line.substr(name.size() + 1));
    std::string first;
    fields >> first;
    return first;
  }
  return {};
}

std::string environment_of(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  for (std::string entry; std::getline(in, entry, '\0');) {
    if (entry.rfind(name + "=", 0) == 0) return entry.substr(name.size() + 1);
  }
  return {};
}

}  // namespace qbx::scripts::testing
