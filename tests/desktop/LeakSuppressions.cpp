// LeakSanitizer reads these when the tests run with it: fontconfig keeps its configuration
// for the life of the process once Qt has looked up a font, and the tests cannot free it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
