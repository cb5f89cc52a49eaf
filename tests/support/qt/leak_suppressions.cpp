// Allocations that system libraries keep to the end of the process:
// fontconfig's configuration, and under Xvfb the D-Bus client of the xcb
// platform. Only system libraries are named here, never our code. A file of
// its own: a linker that takes it for the sanitizer's sake must not take the
// harness's main with it into a program that has its own.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
