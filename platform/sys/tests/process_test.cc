/*
 * Tests Process::spawn against a helper child at TEST_CHILD_PATH that reports its descriptors,
 * folder or environment, or writes, sleeps or exits as its arguments ask. SpawnOptions sets the
 * program, arguments, working folder, environment entries to add or replace, and an inherit list
 * of child-number to parent-descriptor pairs. The tests check that only the chosen descriptors
 * reach the child, with /dev/null on 0 and 2 when they are not chosen. They also check that bad
 * options fail with the expected errno, and how exit codes, timeouts and signals show through
 * wait, exit_code and signal.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/sys/process.h"
#include "platform/sys/tests/sys_test_support.h"
#include "platform/sys/unique_fd.h"

namespace qbx::sys {
namespace {

using ProcessTest = testing::SysTest;
using testing::run;

// Pipe whose two ends are owned by UniqueFd and left unset if pipe2 fails; flags defaults to
// O_CLOEXEC, and 0 makes ends a plain exec would inherit.
struct Pipe {
  UniqueFd read, write;
  Pipe(int flags = O_CLOEXEC) {
    int p[2];
    if (::pipe2(p, flags) == 0) {
      read.reset(p[0]);
      write.reset(p[1]);
    }
  }
};

// Reads the /proc/self/fd link (for example pipe:[N]) so descriptors can be compared by what they
// lead to; on error the ec overload yields an empty string.
std::string link_of(int fd) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

// Child descriptors and what they lead to, as the test child reports them.
std::map<int, std::string> child_fds(const std::string& report) {
  std::map<int, std::string> out;
  std::istringstream in(report);
  int fd;
  std::string target;
  while (in >> fd >> target) out[fd] = target;
  return out;
}

TEST_F(ProcessTest, ChildGetsExactlyTheChosenDescriptors) {
  Pipe out;
  Pipe extra(0);   // not close-on-exec: must still stay out of the child
  Pipe chosen(0);
  SpawnOptions o;
  o.program = TEST_CHILD_PATH;
  o.args = {"fds"};
  o.inherit = {{1, out.write.get()}, {7, chosen.read.get()}};
  auto p = Process::spawn(o);
  ASSERT_TRUE(p.ok()) << p.error().message;
  // Read before reset, since the link cannot be read once the descriptor is closed.
  const std::string out_pipe = link_of(out.write.get());
  // Dropping the parent's write end lets read_all see end of file once the child exits.
  out.write.reset();
  auto fds = child_fds(testing::read_all(out.read.get(), 10000));
  ASSERT_EQ(p->wait(10000), WaitResult::Signaled);
  EXPECT_EQ(p->exit_code(), 0);
  std::map<int, std::string> want = {
      {0, "/dev/null"}, {1, out_pipe}, {2, "/dev/null"}, {7, link_of(chosen.read.get())}};
  EXPECT_EQ(fds, want);
}

TEST_F(ProcessTest, OverlappingNumbersAreHandedOverIntact) {
  // Parent's 40 becomes the child's 41 and parent's 41 the child's 40.
  Pipe a, b;
  // dup2 puts the pipes' write ends at 40 and 41, so the inherit list's parent and child numbers
  // overlap and copying the pairs in order would overwrite one before it is used.
  ASSERT_EQ(::dup2(a.write.get(), 40), 40);
  ASSERT_EQ(::dup2(b.write.get(), 41), 41);
  UniqueFd fd40(40), fd41(41);
  a.write.reset();
  b.write.reset();
  // Each run has the child write to its descriptor of that number: child 41 is parent 40, pipe a,
  // and child 40 is parent 41, pipe b.
  for (int child_fd : {40, 41}) {
    SpawnOptions o;
    o.program = TEST_CHILD_PATH;
    o.args = {"write", std::to_string(child_fd), "to " + std::to_string(child_fd)};
    o.inherit = {{41, 40}, {40, 41}};
    auto p = Process::spawn(o);
    ASSERT_TRUE(p.ok()) << p.error().message;
    ASSERT_EQ(p->wait(10000), WaitResult::Signaled);
    EXPECT_EQ(p->exit_code(), 0);
  }
  // Closing the last parent write ends lets read_all reach end of file.
  fd40.reset();
  fd41.reset();
  EXPECT_EQ(testing::read_all(a.read.get(), 10000), "to 41");
  EXPECT_EQ(testing::read_all(b.read.get(), 10000), "to 40");
}

TEST_F(ProcessTest, StartFailuresAreErrors) {
  const std::string plain = dir() + "/not-a-program";
  std::ofstream(plain) << "data";
  ::chmod(plain.c_str(), 0644);
  struct Case {
    const char* what;
    std::string program;
    std::string cwd;
    std::vector<std::pair<int, int>> inherit;
    int code;
  };
  // Each case must make spawn itself return this errno: missing files, a non-executable file, the
  // unopened descriptor 987, a child number listed twice, and an empty program.
  const std::vector<Case> cases = {
      {"missing program", dir() + "/missing", "", {}, ENOENT},
      {"not executable", plain, "", {}, EACCES},
      {"missing folder", TEST_CHILD_PATH, dir() + "/missing", {}, ENOENT},
      {"closed descriptor", TEST_CHILD_PATH, "", {{3, 987}}, EBADF},
      {"number given twice", TEST_CHILD_PATH, "", {{3, 2}, {3, 1}}, EINVAL},
      {"no program", "", "", {}, EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SpawnOptions o;
    o.program = c.program;
    o.args = {"exit", "0"};
    o.cwd = c.cwd;
    o.inherit = c.inherit;
    auto p = Process::spawn(o);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().code, c.code) << p.error().message;
  }
}

TEST_F(ProcessTest, ExitCodes) {
  for (int code : {0, 3, 255}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(run(TEST_CHILD_PATH, {"exit", std::to_string(code)}).exit_code, code);
  }
  SpawnOptions o;
  o.program = TEST_CHILD_PATH;
  o.args = {"sleep", "20000"};
  auto p = Process::spawn(o);
  ASSERT_TRUE(p.ok());
  EXPECT_GT(p->pid(), 0);
  // A running child makes both an immediate wait and a 50 ms wait time out, and exit_code has no
  // value until the child is reaped.
  EXPECT_EQ(p->wait(0), WaitResult::Timeout);
  EXPECT_EQ(p->wait(50), WaitResult::Timeout);
  EXPECT_FALSE(p->exit_code());
  EXPECT_TRUE(p->signal(SIGKILL));
  ASSERT_EQ(p->wait(10000), WaitResult::Signaled);
  // A child killed by a signal reports 128 plus the signal number, here 128 + 9 = 137.
  EXPECT_EQ(p->exit_code(), 128 + SIGKILL);
  EXPECT_EQ(p->wait(kInfinite), WaitResult::Signaled);  // already reaped
  // After the reap, signal returns false rather than reaching the old pid.
  EXPECT_FALSE(p->signal(SIGTERM));
}

TEST_F(ProcessTest, FolderAndEnvironment) {
  ::setenv("QBX_TEST_INHERITED", "from parent", 1);
  ::setenv("QBX_TEST_REPLACED", "old", 1);
  // Runs the child in dir() with one variable added and one replaced, and returns its standard
  // output.
  auto output = [&](std::vector<std::string> args) {
    SpawnOptions o;
    o.program = TEST_CHILD_PATH;
    o.args = std::move(args);
    o.cwd = dir();
    o.env_set = {{"QBX_TEST_ADDED", "added"}, {"QBX_TEST_REPLACED", "new"}};
    return run(std::move(o)).out;
  };
  // canonical resolves any links in dir(), since the child reports its real working folder.
  EXPECT_EQ(output({"cwd"}), std::filesystem::canonical(dir()).string() + "\n");
  EXPECT_EQ(output({"env", "QBX_TEST_INHERITED"}), "from parent\n");
  EXPECT_EQ(output({"env", "QBX_TEST_ADDED"}), "added\n");
  EXPECT_EQ(output({"env", "QBX_TEST_REPLACED"}), "new\n");
  ::unsetenv("QBX_TEST_INHERITED");
  ::unsetenv("QBX_TEST_REPLACED");
  SpawnOptions bad;
  bad.program = TEST_CHILD_PATH;
  // A variable name containing '=' cannot go into the environment, so spawn must refuse it.
  bad.env_set = {{"A=B", "x"}};
  EXPECT_FALSE(Process::spawn(bad).ok());
}

}  // namespace
}  // namespace qbx::sys
