#ifndef BRIVANE_PLATFORM_CRASH_FATALSIGNALHANDLER_H_
#define BRIVANE_PLATFORM_CRASH_FATALSIGNALHANDLER_H_

#include <string>
#include <vector>

namespace brivane {
namespace crash {

// On SIGSEGV, SIGBUS, SIGILL, SIGFPE or SIGABRT, on any thread: forks and
// executes
//   <this executable> <reporterFlag> <signal> <pid> <thread id> <extraArgs...>
// waits up to 10 s for it, then lets the signal take its default course
// (the process dies by it). Everything the handler needs is prepared here,
// so that it makes only async-signal-safe calls. Once per process; false
// when already installed or this executable cannot be found.
// REQUIRES: main thread; that thread gets an alternate signal stack.
bool installFatalSignalHandler(const std::string& reporterFlag, const std::vector<std::string>& extraArgs);

}  // namespace crash
}  // namespace brivane

#endif  // BRIVANE_PLATFORM_CRASH_FATALSIGNALHANDLER_H_
