// glibc keeps part of each locale it loads from LOCPATH, which the locale tests use;
// fontconfig loses a few bytes once while it parses its configuration (the overlay's text).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:__argz_add_sep\nleak:libfontconfig.so\n";
}
