/*
 * Tests the shared global atom table through the in-process calls and through the qbxatom tool run
 * as separate processes, so both sides must see one table. Atoms are numbered from 0xC000, the
 * table holds 4096 of them, and names of 1 to 255 bytes compare without regard to case. Each add
 * of a name already there raises its count, and each delete lowers it until the atom goes.
 * global_delete_atom returns 0 on success and the atom itself when nothing was deleted.
 * global_atom_generation changes on every add or delete but not on a look-up.
 */
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "platform/sys/atom_table_format.h"
#include "platform/sys/atoms.h"
#include "platform/sys/process.h"
#include "platform/sys/tests/sys_test_support.h"

namespace qbx::sys {
namespace {

using testing::qbxatom;
using AtomTest = testing::SysTest;

// The count global_atom_list reports for atom, or 0 when the atom is not listed, which lets tests
// check counts without another call.
unsigned count_of(Atom atom) {
  for (const auto& e : global_atom_list())
    if (e.atom == atom) return e.count;
  return 0;
}

TEST_F(AtomTest, AddsAreCountedAndNamesFoldCase) {
  Atom a = global_add_atom("Foo");
  ASSERT_GE(a, 0xC000);
  EXPECT_EQ(global_add_atom("FOO"), a);  // "already exists": the same atom again
  EXPECT_EQ(global_add_atom("foo"), a);
  EXPECT_EQ(global_find_atom("fOO"), a);
  EXPECT_EQ(global_atom_name(a), "Foo");  // the first spelling stays
  // Three adds of one folded name give a count of 3.
  EXPECT_EQ(count_of(a), 3u);
  EXPECT_NE(global_add_atom("Bar"), a);

  // Each delete drops one reference, so the atom stays findable until the third delete takes its
  // count from 3 to 0.
  EXPECT_EQ(global_delete_atom(a), 0);
  EXPECT_EQ(global_delete_atom(a), 0);
  EXPECT_EQ(global_find_atom("foo"), a);
  EXPECT_EQ(global_delete_atom(a), 0);
  EXPECT_EQ(global_find_atom("foo"), 0);
  EXPECT_EQ(global_atom_name(a), "");
  EXPECT_EQ(global_delete_atom(a), a);  // nothing left to delete
}

TEST_F(AtomTest, NamesAreBoundedAndNumbersOutsideTheTableFail) {
  const std::string max(255, 'x');
  const std::string over(256, 'x');
  // 255 bytes is the longest name accepted; the 256-byte name below is refused.
  Atom a = global_add_atom(max);
  ASSERT_NE(a, 0);
  EXPECT_EQ(global_atom_name(a), max);
  EXPECT_EQ(global_find_atom(std::string(255, 'X')), a);
  // An empty name, one over 255 bytes and one with an embedded zero all give 0 from both add and
  // find.
  for (const std::string& bad : {std::string(), over, std::string("a\0b", 3)}) {
    SCOPED_TRACE(bad.size());
    EXPECT_EQ(global_add_atom(bad), 0);
    EXPECT_EQ(global_find_atom(bad), 0);
  }
  // Numbers below 0xC000 and from 0xC000 + 4096 on lie outside the table, so delete hands them
  // back unchanged and they have no name.
  for (Atom n : {Atom(0), Atom(1), Atom(0xBFFF), Atom(0xC000 + 4096), Atom(0xFFFF)}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(global_delete_atom(n), n);
    EXPECT_EQ(global_atom_name(n), "");
  }
}

TEST_F(AtomTest, FullTableRefusesAndNumbersStayPut) {
  std::set<Atom> seen;
  // Fills every one of the 4096 slots with a distinct name, so the next add must fail.
  for (int i = 0; i < 4096; ++i) {
    Atom a = global_add_atom("atom-" + std::to_string(i));
    ASSERT_GE(a, 0xC000) << i;
    seen.insert(a);
  }
  EXPECT_EQ(seen.size(), 4096u);
  EXPECT_EQ(global_add_atom("one too many"), 0);
  Atom gone = global_find_atom("atom-100");
  Atom kept = global_find_atom("atom-101");
  // Freeing one slot lets exactly one more add succeed while the other atoms keep their numbers,
  // and the table is full again afterwards.
  EXPECT_EQ(global_delete_atom(gone), 0);
  EXPECT_NE(global_add_atom("one too many"), 0);
  EXPECT_EQ(global_find_atom("atom-101"), kept);
  EXPECT_EQ(global_add_atom("atom-4096"), 0);
}

TEST_F(AtomTest, ToolAndThisProcessShareTheTable) {
  // Added by a process that has ended: the atom outlives it, and the change shows.
  std::uint32_t before = global_atom_generation();
  // qbxatom exits with 0 on success, 1 when the name is not found or is refused, and 2 on bad
  // arguments, as the checks below show.
  EXPECT_EQ(qbxatom({"add", "Hello"}).exit_code, 0);
  std::uint32_t after_add = global_atom_generation();
  EXPECT_NE(after_add, before);
  EXPECT_EQ(qbxatom({"find", "Hello"}).exit_code, 0);
  EXPECT_EQ(global_atom_generation(), after_add) << "a look-up changes nothing";
  Atom hello = global_find_atom("HELLO");
  EXPECT_NE(hello, 0);
  EXPECT_NE(global_add_atom("World"), 0);
  EXPECT_NE(global_add_atom("world"), 0);
  EXPECT_EQ(qbxatom({"find", "WORLD"}).exit_code, 0);
  EXPECT_EQ(qbxatom({"find", "Nobody"}).exit_code, 1);
  // Each line of the list is the name, a tab and the count; World has 2 from the two adds in this
  // process.
  EXPECT_EQ(qbxatom({"list"}).out, "Hello\t1\nWorld\t2\n");

  EXPECT_EQ(qbxatom({"delete", "hello"}).exit_code, 0);
  EXPECT_EQ(global_find_atom("Hello"), 0);
  EXPECT_EQ(qbxatom({"delete", "hello"}).exit_code, 1);
  std::uint32_t before_delete = global_atom_generation();
  EXPECT_EQ(qbxatom({"delete", "world"}).exit_code, 0);
  EXPECT_NE(global_atom_generation(), before_delete);
  // The tool's delete drops one reference, taking World from 2 to 1.
  EXPECT_EQ(count_of(global_find_atom("World")), 1u);

  EXPECT_EQ(qbxatom({"add", ""}).exit_code, 1);
  EXPECT_EQ(qbxatom({"add", std::string(256, 'n')}).exit_code, 1);
  for (const auto& bad : std::vector<std::vector<std::string>>{
           {}, {"add"}, {"find", "a", "b"}, {"list", "x"}, {"remove", "a"}}) {
    EXPECT_EQ(qbxatom(bad).exit_code, 2);
  }
}

// Eight processes start together, and all of them must land in one table, so the count reaches 8
// instead of the table being made more than once.
TEST_F(AtomTest, ProcessesStartingTogetherShareOneNewTable) {
  std::vector<Process> procs;
  for (int i = 0; i < 8; ++i) {
    SpawnOptions o;
    o.program = QBXATOM_PATH;
    o.args = {"add", "Race"};
    auto p = Process::spawn(o);
    ASSERT_TRUE(p.ok()) << p.error().message;
    procs.push_back(std::move(p.value()));
  }
  for (auto& p : procs) {
    ASSERT_EQ(p.wait(10000), WaitResult::Signaled);
    EXPECT_EQ(p.exit_code(), 0);
  }
  EXPECT_EQ(count_of(global_find_atom("race")), 8u);
}

// A process killed while it holds the table's lock must not lock everyone out.
bool lock_table_and_die(void*) {
  // Runs in a forked child: it maps the file named by QBX_ATOMS with the layout from
  // atom_table_format.h, takes the header's mutex and kills itself with SIGKILL while holding it.
  // It returns false only when one of those steps fails first.
  const char* path = ::getenv("QBX_ATOMS");
  int fd = ::open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  void* base = ::mmap(nullptr, atom_table::kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) return false;
  auto* h = static_cast<atom_table::Header*>(base);
  if (pthread_mutex_lock(&h->mutex) != 0) return false;
  ::kill(::getpid(), SIGKILL);
  return false;
}

TEST_F(AtomTest, KilledLockHolderDoesNotBlockTheTable) {
  Atom before = global_add_atom("Before");
  ASSERT_NE(before, 0);
  pid_t child = testing::fork_child(lock_table_and_die, nullptr);
  ASSERT_GT(child, 0);
  ASSERT_EQ(testing::wait_child(child, 10000), 128 + SIGKILL);
  // The table must still be usable after the holder died: this add finds the old atom, and the
  // list below shows its count raised to 2.
  EXPECT_EQ(global_add_atom("before"), before);
  EXPECT_NE(global_add_atom("After"), 0);
  EXPECT_EQ(qbxatom({"list"}).out, "Before\t2\nAfter\t1\n");
}

TEST_F(AtomTest, ForeignFileIsLeftAlone) {
  const std::string path = dir() + "/atoms";
  for (std::size_t size : {std::size_t(100), atom_table::kFileSize}) {
    SCOPED_TRACE(size);
    {
      std::ofstream f(path, std::ios::binary | std::ios::trunc);
      // A file of 100 bytes and one of the table's full size, both filled with one byte value, are
      // not taken as a table. The calls fail and the file keeps its size and its first 16 bytes.
      f << std::string(size, '\x5a');
    }
    EXPECT_EQ(global_add_atom("x"), 0);
    EXPECT_EQ(global_find_atom("x"), 0);
    EXPECT_TRUE(global_atom_list().empty());
    EXPECT_EQ(std::filesystem::file_size(path), size);
    std::ifstream f(path, std::ios::binary);
    std::string head(16, '\0');
    f.read(head.data(), 16);
    EXPECT_EQ(head, std::string(16, '\x5a'));
  }
}

TEST_F(AtomTest, FollowsTheSettingAndTheFile) {
  ASSERT_NE(global_add_atom("Here"), 0);
  ::setenv("QBX_ATOMS", (dir() + "/other").c_str(), 1);
  // Another QBX_ATOMS path reaches another table, and switching back finds Here again.
  EXPECT_EQ(global_find_atom("Here"), 0);
  ::setenv("QBX_ATOMS", (dir() + "/atoms").c_str(), 1);
  EXPECT_NE(global_find_atom("Here"), 0);
  // A table removed and made anew is the new one, not the old mapping.
  std::filesystem::remove(dir() + "/atoms");
  // After the file is removed, the old in-process mapping must not answer.
  EXPECT_EQ(global_find_atom("Here"), 0);
  EXPECT_EQ(qbxatom({"find", "Here"}).exit_code, 1);
  // Without the setting the table sits in the runtime folder.
  ::unsetenv("QBX_ATOMS");
  // The default path is the atoms file in the runtime folder, dir()/qbx-<euid>.
  EXPECT_EQ(atom_table_path(), dir() + "/qbx-" + std::to_string(::geteuid()) + "/atoms");
  ASSERT_NE(global_add_atom("Default"), 0);
  EXPECT_TRUE(std::filesystem::exists(atom_table_path()));
  EXPECT_EQ(qbxatom({"find", "default"}).exit_code, 0);
}

}  // namespace
}  // namespace qbx::sys
