// smdb.dat is read back at every start: any bytes must load as a valid history or none.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

#include "server/smdb/smdb.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/qbx-fuzz-smdb-" + std::to_string(::getpid()) + ".dat";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  zelsms::Smdb db(path, 8);
  db.load();
  // A name stored twice loads as one record.
  std::set<std::string> seen;
  for (const auto& name : db.names_by_recency()) {
    if (!seen.insert(name).second) __builtin_trap();
    db.lookup(name);
  }
  db.record("/x.mpg", 1);
  return 0;
}
