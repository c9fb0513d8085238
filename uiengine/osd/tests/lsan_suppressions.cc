// fontconfig 2.14 loses a few bytes once while it parses its configuration.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
