#ifndef BRIVANE_PLATFORM_CRASHREPORTER_H_
#define BRIVANE_PLATFORM_CRASHREPORTER_H_

#include <string>

namespace brivane {

// The crash reporter. A fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT) on any thread starts this executable again as a crash-reporter
// process, which writes a report with the tails of the logs into
// "<appDataDir>Crash Reports/" and, when an address is set, sends it there.
struct CrashReporterConfig {
  std::string appDataDir;  // ends in a slash
  std::string reportUrl;   // http or https; empty: reports stay local
};

// Installs the fatal-signal handlers once per process (later calls change
// nothing and return false). REQUIRES: called on the main thread before the
// threads that should be covered are busy. The calling thread also gets an
// alternate signal stack, so that its stack overflowing is reported too;
// other threads need a ScopedCrashSignalStack for that.
bool installCrashReporter(const CrashReporterConfig& config);

// For the life of this object the thread that made it has an alternate
// signal stack of its own, so that its stack overflowing is reported too
// (without one the process dies without a report). Made first thing in a
// thread's entry function; destroyed on that same thread.
class ScopedCrashSignalStack {
 public:
  ScopedCrashSignalStack();
  ~ScopedCrashSignalStack();
  ScopedCrashSignalStack(const ScopedCrashSignalStack&) = delete;
  ScopedCrashSignalStack& operator=(const ScopedCrashSignalStack&) = delete;

 private:
  void* m_stack;  // owned; null when none could be set up
};

// To be called first thing in main: when argv asks for the crash-reporter
// process, runs it, stores its exit code and returns true (main then
// returns that code); otherwise returns false and does nothing.
bool runCrashReporterIfAsked(int argc, char** argv, int* exitCode);

// The folder the reports go to, for a given application-data folder.
std::string crashReportsDir(const std::string& appDataDir);

}  // namespace brivane

#endif  // BRIVANE_PLATFORM_CRASHREPORTER_H_
