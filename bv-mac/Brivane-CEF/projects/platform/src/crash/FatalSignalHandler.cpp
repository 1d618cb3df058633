#include "crash/FatalSignalHandler.h"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace brivane {
namespace crash {

namespace {

const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
const int kWaitMs = 10000;
const size_t kAltStackSize = 64 * 1024;

// Set once by installFatalSignalHandler and never freed: the handler may run
// at any moment until the process ends.
char g_exe[PATH_MAX];
char g_signal[16];
char g_pid[24];
char g_tid[24];
char** g_argv = nullptr;
std::atomic<bool> g_installed{false};
std::atomic<bool> g_crashing{false};

// Async-signal-safe decimal formatting.
void formatDecimal(long value, char* out, size_t size) {
  char digits[24];
  size_t n = 0;
  bool negative = value < 0;
  unsigned long v = negative ? static_cast<unsigned long>(-(value + 1)) + 1 : static_cast<unsigned long>(value);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v && n < sizeof(digits));
  size_t i = 0;
  if (negative && i + 1 < size) out[i++] = '-';
  while (n > 0 && i + 1 < size) out[i++] = digits[--n];
  out[i] = '\0';
}

void writeStderr(const char* text) {
  ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
}

void onFatalSignal(int sig, siginfo_t*, void*) {
  if (!g_crashing.exchange(true)) {
    formatDecimal(sig, g_signal, sizeof(g_signal));
    formatDecimal(static_cast<long>(::getpid()), g_pid, sizeof(g_pid));
    formatDecimal(static_cast<long>(::syscall(SYS_gettid)), g_tid, sizeof(g_tid));
    writeStderr("Fatal signal; starting the crash reporter\n");
    // The raw system call: fork() would run at-fork handlers, which may
    // take locks the crashed thread holds.
    const long child = ::syscall(SYS_fork);
    if (child == 0) {
      ::execve(g_exe, g_argv, environ);
      ::_exit(127);
    }
    if (child > 0) {
      struct timespec tick = {0, 10 * 1000 * 1000};
      for (int waited = 0; waited < kWaitMs; waited += 10) {
        int status = 0;
        const pid_t done = ::waitpid(static_cast<pid_t>(child), &status, WNOHANG);
        if (done != 0) break;
        ::nanosleep(&tick, nullptr);
      }
    }
  }
  // Default action, delivered to this thread once the handler returns (the
  // signal is blocked while it runs): the process ends by the signal.
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof(dfl));
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::syscall(SYS_tgkill, ::getpid(), ::syscall(SYS_gettid), sig);
}

}  // namespace

bool installFatalSignalHandler(const std::string& reporterFlag, const std::vector<std::string>& extraArgs) {
  if (g_installed.exchange(true)) return false;
  const ssize_t length = ::readlink("/proc/self/exe", g_exe, sizeof(g_exe) - 1);
  if (length <= 0) {
    g_installed = false;
    return false;
  }
  g_exe[length] = '\0';

  std::vector<char*> argv;
  argv.push_back(::strdup(g_exe));
  argv.push_back(::strdup(reporterFlag.c_str()));
  argv.push_back(g_signal);
  argv.push_back(g_pid);
  argv.push_back(g_tid);
  for (const std::string& arg : extraArgs) argv.push_back(::strdup(arg.c_str()));
  argv.push_back(nullptr);
  g_argv = static_cast<char**>(std::calloc(argv.size(), sizeof(char*)));
  std::memcpy(g_argv, argv.data(), argv.size() * sizeof(char*));

  // A stack overflow on the main thread leaves no stack to run the handler
  // on; other threads run it on their own stacks.
  stack_t altStack;
  std::memset(&altStack, 0, sizeof(altStack));
  altStack.ss_sp = std::malloc(kAltStackSize);
  altStack.ss_size = kAltStackSize;
  if (altStack.ss_sp) ::sigaltstack(&altStack, nullptr);

  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_sigaction = onFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  ::sigemptyset(&action.sa_mask);
  // While one fatal signal is handled, the others wait.
  for (int sig : kSignals) ::sigaddset(&action.sa_mask, sig);
  for (int sig : kSignals) ::sigaction(sig, &action, nullptr);
  return true;
}

}  // namespace crash
}  // namespace brivane
