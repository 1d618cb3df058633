// Sanitizer builds of the app: the desktop libraries' lists, plus the crash
// reporter's signal stack for the main thread, which is made once and kept
// for the life of the process (only the kernel holds its address).
#include <string>

#define __lsan_default_suppressions brivane_desktop_lsan_suppressions
#include "../platform/test/DesktopSanitizerSuppressions.cpp"
#undef __lsan_default_suppressions

extern "C" const char* __lsan_default_suppressions() {
  static const std::string all =
      std::string(brivane_desktop_lsan_suppressions()) + "leak:brivane::crash::installFatalSignalHandler\n";
  return all.c_str();
}
