#pragma once
// A private copy of the installed program folder (QBX_TEST_PROGDIR), with the settings
// QBX_ROOT, QBX_REGISTRY, QBX_ATOMS, QBX_DEBUG_LOG and TMPDIR pointing into its own
// temporary folder (and no inherited RUNTIME_DIRECTORY or STATE_DIRECTORY), so that
// every test has its own files, atoms and named objects.
#include <filesystem>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"

namespace qbx::testkit {

class ProgramFolder {
 public:
  ProgramFolder();
  // The program folder, ending in "/".
  std::string dir() const { return dir_.string() + "/"; }
  std::filesystem::path path(const std::string& name) const { return dir_ / name; }
  std::filesystem::path work() const { return temp_.path() / "work"; }
  // The programs' TMPDIR.
  std::filesystem::path tmp() const { return temp_.path() / "tmp"; }
  std::string debug_log() const;
  // The settings above, for a child's environment.
  std::vector<std::pair<std::string, std::string>> environment() const;
  // Sets the same settings in this process, so the test's own atom and mutex calls
  // meet the programs' ones; the old values come back with the folder's end.
  void apply_to_this_process();
  // Registers every in-process server of the folder (qbxregsvr --all) into the folder's
  // registry; done once by the constructor, again after a test adds a server.
  void register_servers() const;

 private:
  TempDir temp_;
  std::filesystem::path dir_;
  std::list<ScopedEnv> applied_;  // after temp_: put back before the folder goes
};

}  // namespace qbx::testkit
