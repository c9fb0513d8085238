// The sanitizer build of the host: what Qt and the browser engine do inside their own
// code is theirs. They keep memory until exit, and the browser engine frees some objects
// through a base of another size.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt6\n"
         "leak:libQt6WebEngineCore\n"
         "leak:libfontconfig\n"
         "leak:libglib\n"
         "leak:libnss3\n"
         "leak:libdbus\n";
}

extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0:alloc_dealloc_mismatch=0"; }
