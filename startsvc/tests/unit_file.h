#pragma once
// The installed systemd units, read as systemd reads them, and what a test needs to run a
// program the way a unit would: its user, capabilities, folders and environment, with
// setpriv as root. The folders systemd would make (/var/lib, /run, a private /tmp) are
// stand-ins below the test's own folder.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qbx::startsvc::testing {

class UnitFile {
 public:
  static std::optional<UnitFile> load(const std::filesystem::path& path);
  // Every value of a [Service] key in order; an empty value resets the list, as systemd does.
  std::vector<std::string> values(const std::string& key) const;
  // The last value, "" when none.
  std::string value(const std::string& key) const;
  // All values split at blanks.
  std::vector<std::string> words(const std::string& key) const;
  // The last value of a [Unit] key, "" when none.
  std::string unit_value(const std::string& key) const;

 private:
  std::vector<std::pair<std::string, std::string>> service_;
  std::vector<std::pair<std::string, std::string>> unit_;
};

// The user a unit runs as on this machine: the unit's own when it exists, else a stand-in
// (nobody) of the same kind, an unprivileged system account.
struct ServiceAccount {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  bool stand_in = false;
};
ServiceAccount account_of(const UnitFile& unit);

// Where the test stands in for systemd's folders.
struct SystemFolders {
  std::filesystem::path state;  // %S, /var/lib
  std::filesystem::path run;    // %t, /run
  std::filesystem::path tmp;    // the unit's private /tmp
  std::filesystem::path home;   // the account's home
};

// setpriv and its options: the unit's user and group, no other groups, only the unit's
// capabilities, no new privileges; then "--".
std::vector<std::string> run_as(const UnitFile& unit, const ServiceAccount& account);

// Makes the unit's state and runtime folders (owned by the account, the unit's modes) and
// its private /tmp, and returns the environment systemd gives the program: the unit's
// Environment= with its specifiers, STATE_DIRECTORY, RUNTIME_DIRECTORY, HOME and TMPDIR.
// progdir_from/progdir_to move the installed program folder to the test's copy.
std::vector<std::pair<std::string, std::string>> unit_environment(const UnitFile& unit, const ServiceAccount& account,
                                                                  const SystemFolders& folders,
                                                                  const std::string& progdir_from,
                                                                  const std::string& progdir_to);

// Gives a path and everything below it to the account.
void give_to(const std::filesystem::path& path, const ServiceAccount& account);

}  // namespace qbx::startsvc::testing
