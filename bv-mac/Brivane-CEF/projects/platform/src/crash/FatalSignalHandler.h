#ifndef BRIVANE_PLATFORM_CRASH_FATALSIGNALHANDLER_H_
#define BRIVANE_PLATFORM_CRASH_FATALSIGNALHANDLER_H_

#include <string>
#include <vector>

namespace brivane {
namespace crash {

// On SIGSEGV, SIGBUS, SIGILL, SIGFPE or SIGABRT, on any thread: forks and
// executes /proc/self/exe as
//   <this executable> <reporterFlag> <signal> <pid> <thread id> <extraArgs...>
// with an empty signal mask and no descriptor beyond 0-2, waits up to 10 s
// for it, then lets the signal take its default course (the process dies by
// it). A fatal signal on another thread meanwhile waits for that end.
// Everything the handler needs is prepared here, so that it makes only
// async-signal-safe calls. Once per process; false when already installed
// or this executable cannot be found.
// REQUIRES: main thread; only that thread gets an alternate signal stack
// here (others: ScopedCrashSignalStack).
bool installFatalSignalHandler(const std::string& reporterFlag, const std::vector<std::string>& extraArgs);

}  // namespace crash
}  // namespace brivane

#endif  // BRIVANE_PLATFORM_CRASH_FATALSIGNALHANDLER_H_
