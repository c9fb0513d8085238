#pragma once
// The library an in-process server key names: the default value of an InprocServer32 key,
// read by one rule for the COM runtime that loads it and for the tools that check what it
// would load (qbxreglibs, for scripts/serve).
#include <string>

#include "platform/sys/registry.h"

namespace qbx::com {

enum class LibraryKind {
  kNamed,    // path names the library to load
  kNone,     // no default value, or empty text: the key names nothing
  kNotText,  // a value of another type, which nothing loads
  kRefused,  // path is never loaded; why says so
};

struct ServerLibrary {
  LibraryKind kind = LibraryKind::kNone;
  std::string path;  // the text up to its first zero (kNamed, kRefused)
  std::string why;   // kRefused
};

// key: an open InprocServer32 key. ERROR_SUCCESS and what the key names, or the registry's
// error code. A path holding "$" is refused: the loader would read "$ORIGIN", "$LIB" or
// "$PLATFORM" in it as a folder of its own choosing, so that the file loaded is not the
// one that was checked.
LONG read_server_library(HKEY key, ServerLibrary& out);

}  // namespace qbx::com
