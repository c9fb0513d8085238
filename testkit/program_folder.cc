#include "testkit/program_folder.h"

#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "testkit/command.h"

namespace fs = std::filesystem;

namespace qbx::testkit {
namespace {

// The registry the install fixture filled once for the installed folder, with its paths
// turned into this folder's: the same values qbxregsvr --all writes, without writing each
// durably again (a minute on a loaded machine). False when there is none to copy.
bool copy_made_registry(const fs::path& installed, const fs::path& dir, const fs::path& registry) {
  const fs::path made = fs::path(installed.string() + ".registry");
  // qbxregsvr writes each library's real path.
  std::error_code ec_installed, ec_dir;
  const fs::path real_installed = fs::canonical(installed, ec_installed), real_dir = fs::canonical(dir, ec_dir);
  if (ec_installed || ec_dir) return false;
  const std::string from = real_installed.string() + "/", to = real_dir.string() + "/";
  // A .reg string escapes these: a path holding one would not be found as it is written.
  if (!fs::is_directory(made) || from.find_first_of("\\\"") != std::string::npos ||
      to.find_first_of("\\\"") != std::string::npos)
    return false;
  bool any = false;
  for (const auto& entry : fs::directory_iterator(made)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".reg") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return false;
    size_t moved = 0;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()), ++moved)
      text.replace(at, from.size(), to);
    if (moved == 0) return false;  // not made from this folder
    std::ofstream out(registry / entry.path().filename(), std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
    any = true;
  }
  return any;
}

}  // namespace

ProgramFolder::ProgramFolder() {
  const char* installed = std::getenv("QBX_TEST_PROGDIR");
  if (!installed || !*installed) throw std::runtime_error("QBX_TEST_PROGDIR is not set");
  dir_ = temp_.path() / "prog";
  fs::create_directories(dir_);
  for (const auto& entry : fs::directory_iterator(installed)) {
    auto target = dir_ / entry.path().filename();
    std::error_code ec;
    bool executable = (entry.status().permissions() & fs::perms::owner_exec) != fs::perms::none;
    if (entry.is_regular_file() && executable) {
      // A hard link is a real program file for /proc/self/exe and costs nothing; data
      // files are copied, so a test that changes one cannot touch the others'.
      fs::create_hard_link(entry.path(), target, ec);
      if (ec) fs::copy_file(entry.path(), target, ec);
    } else {
      fs::copy(entry.path(), target, fs::copy_options::recursive, ec);
    }
    if (ec) throw std::runtime_error("cannot lay out program folder: " + ec.message());
  }
  for (const char* sub : {"work", "root", "registry", "tmp"}) fs::create_directories(temp_.path() / sub);
  if (!copy_made_registry(installed, dir_, temp_.path() / "registry")) register_servers();
}

void ProgramFolder::register_servers() const {
  // As scripts/run does: every server of the folder into this folder's registry. Each value
  // is written durably, so on a loaded machine this takes tens of seconds: the bound is wide.
  if (!fs::exists(dir_ / "qbxregsvr")) return;
  if (run({(dir_ / "qbxregsvr").string(), "/s", "--all"}, {environment(), std::chrono::minutes(5)}).code != 0)
    throw std::runtime_error("qbxregsvr --all failed in the program folder");
}

std::string ProgramFolder::debug_log() const { return (temp_.path() / "debug.log").string(); }

std::vector<std::pair<std::string, std::string>> ProgramFolder::environment() const {
  return {
      {"QBX_ROOT", (temp_.path() / "root").string()},
      {"QBX_REGISTRY", (temp_.path() / "registry").string()},
      {"QBX_ATOMS", (temp_.path() / "atoms").string()},
      {"QBX_DEBUG_LOG", debug_log()},
      {"TMPDIR", (temp_.path() / "tmp").string()},
      // Empty is unset to the programs: a runtime or state folder inherited from a shell
      // or unit would lead them to another copy's named objects and logs.
      {"RUNTIME_DIRECTORY", ""},
      {"STATE_DIRECTORY", ""},
  };
}

void ProgramFolder::apply_to_this_process() {
  // Applied again, the values from before the first time are the ones to put back.
  const bool again = !applied_.empty();
  for (const auto& [k, v] : environment()) {
    if (again) {
      ::setenv(k.c_str(), v.c_str(), 1);
    } else {
      applied_.emplace_back(k, v);
    }
  }
}

}  // namespace qbx::testkit
