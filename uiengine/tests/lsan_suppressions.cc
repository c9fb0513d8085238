// glibc keeps part of each locale it loads from LOCPATH, which the locale tests use.
extern "C" const char* __lsan_default_suppressions() { return "leak:__argz_add_sep\n"; }
