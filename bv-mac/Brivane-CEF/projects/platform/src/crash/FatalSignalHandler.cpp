#include "crash/FatalSignalHandler.h"

#include "platform/CrashReporter.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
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

// The executable as it is at crash time, even if its file was replaced or
// moved since start-up.
const char kSelfExe[] = "/proc/self/exe";

// Set once by installFatalSignalHandler and never freed: the handler may run
// at any moment until the process ends.
char g_exe[PATH_MAX];  // argv[0] of the reporter only
unsigned g_maxFd = 1024;  // bound of the close loop where close_range is missing
void* g_mainAltStack = nullptr;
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

// In the reporter child, before execve: the child starts with the
// handler's signal mask (every fatal signal blocked) and with every
// descriptor of the app that lacks close-on-exec. Async-signal-safe.
void prepareReporterChild() {
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, 3u, ~0u, 0u) == 0) return;
#endif
  for (unsigned fd = 3; fd < g_maxFd; ++fd) ::close(static_cast<int>(fd));
}

void onFatalSignal(int sig, siginfo_t*, void*) {
  if (g_crashing.exchange(true)) {
    // Another thread is reporting; it ends the process when done. Dying
    // here would cut its report short.
    struct timespec second = {1, 0};
    for (;;) ::nanosleep(&second, nullptr);
  }
  formatDecimal(sig, g_signal, sizeof(g_signal));
  formatDecimal(static_cast<long>(::getpid()), g_pid, sizeof(g_pid));
  formatDecimal(static_cast<long>(::syscall(SYS_gettid)), g_tid, sizeof(g_tid));
  writeStderr("Fatal signal; starting the crash reporter\n");
  // The raw system call: fork() would run at-fork handlers, which may take
  // locks the crashed thread holds. clone with SIGCHLD is fork on every
  // architecture (there is no fork system call on aarch64).
  const long child = ::syscall(SYS_clone, static_cast<unsigned long>(SIGCHLD), 0, 0, 0, 0);
  if (child == 0) {
    prepareReporterChild();
    ::execve(kSelfExe, g_argv, environ);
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
  // Default action, delivered to this thread once the handler returns (the
  // signal is blocked while it runs): the process ends by the signal.
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof(dfl));
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::syscall(SYS_tgkill, ::getpid(), ::syscall(SYS_gettid), sig);
}

// A new alternate signal stack for the calling thread; null when it could not
// be set up.
void* setAlternateStack() {
  void* memory = std::malloc(kAltStackSize);
  if (!memory) return nullptr;
  stack_t altStack;
  std::memset(&altStack, 0, sizeof(altStack));
  altStack.ss_sp = memory;
  altStack.ss_size = kAltStackSize;
  if (::sigaltstack(&altStack, nullptr) != 0) {
    std::free(memory);
    return nullptr;
  }
  return memory;
}

}  // namespace

bool installFatalSignalHandler(const std::string& reporterFlag, const std::vector<std::string>& extraArgs) {
  if (g_installed.exchange(true)) return false;
  const ssize_t length = ::readlink(kSelfExe, g_exe, sizeof(g_exe) - 1);
  if (length <= 0) {
    g_installed = false;
    return false;
  }
  g_exe[length] = '\0';
  struct rlimit files;
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    g_maxFd = static_cast<unsigned>(std::min<rlim_t>(files.rlim_cur, 1u << 20));
  }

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

  // A thread whose stack overflowed has no stack left to run the handler
  // on: only threads with an alternate stack of their own are reported (the
  // installing thread here, others through ScopedCrashSignalStack).
  g_mainAltStack = setAlternateStack();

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

ScopedCrashSignalStack::ScopedCrashSignalStack() : m_stack(crash::setAlternateStack()) {}

ScopedCrashSignalStack::~ScopedCrashSignalStack() {
  if (!m_stack) return;
  stack_t off;
  std::memset(&off, 0, sizeof(off));
  off.ss_flags = SS_DISABLE;
  ::sigaltstack(&off, nullptr);
  std::free(m_stack);
}

}  // namespace brivane
