// qbxatom: adds, deletes, finds and lists the global atoms of this user from a shell.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/sys/atoms.h"

namespace {

// Status 1 covers both a failed operation and an atom that is not there, so a script can test find
// by its exit status alone.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int usage() {
  std::fputs("usage: qbxatom add NAME | delete NAME | find NAME | list\n", stderr);
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qbx::sys;
  if (argc < 2) return usage();
  std::string command = argv[1];
  if (command == "list") {
    if (argc != 2) return usage();
    for (const auto& e : global_atom_list()) std::printf("%s\t%u\n", e.name.c_str(), e.count);
    // A failed flush of stdout turns a printed list into a failure status.
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
  }
  // Every command but list takes exactly one NAME; an unknown command is a usage error too.
  if (argc != 3 || (command != "add" && command != "delete" && command != "find")) return usage();
  std::string name = argv[2];
  if (command == "add") {
    if (global_add_atom(name) != 0) return kExitOk;
    std::fprintf(stderr, "qbxatom: cannot add \"%s\" (empty, longer than %zu bytes, table full or unusable)\n",
                 name.c_str(), kMaxAtomName);
    return kExitFailed;
  }
  Atom atom = global_find_atom(name);
  // find prints nothing; only the exit status tells whether the atom exists.
  if (command == "find") return atom != 0 ? kExitOk : kExitFailed;
  // A name that is not found and a nonzero result from global_delete_atom get the same message and
  // status.
  if (atom == 0 || global_delete_atom(atom) != 0) {
    std::fprintf(stderr, "qbxatom: no atom \"%s\"\n", name.c_str());
    return kExitFailed;
  }
  return kExitOk;
}
