// The sanitizer build: what Qt and the browser engine keep until exit is theirs to keep.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt6\n"
         "leak:libQt6WebEngineCore\n"
         "leak:libfontconfig\n"
         "leak:libglib\n"
         "leak:libnss3\n"
         "leak:libdbus\n";
}
