// A program that crashes on a thread other than the main one, after the
// platform start-up installed the crash reporter. Arguments: <appDataDir>
// [<reportUrl>]. BV_CRASH_HELPER_MODE picks the crash:
//   (unset)   a worker writes through a wild pointer;
//   overflow  a worker with a ScopedCrashSignalStack overflows its stack;
//   twice     a second worker faults while the first one's report is made.
// The reporter process it starts notes what it inherited (signal mask,
// open descriptors) in "<appDataDir>reporter-state.txt".
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "platform/CrashReporter.h"
#include "platform/IPlatformInit.h"

namespace {

const char kReporterFlag[] = "--bv-crash-reporter";

std::string mode() {
  const char* value = std::getenv("BV_CRASH_HELPER_MODE");
  return value ? value : "";
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

void touch(const std::string& path) { std::ofstream(path) << "1\n"; }

// Bounded: a missing file ends the wait after 10 s.
bool waitFor(const std::string& path) {
  for (int i = 0; i < 1000; ++i) {
    if (exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool processGone(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t paren = text.rfind(')');
  return paren == std::string::npos || paren + 2 >= text.size() || text[paren + 2] == 'Z';
}

void noteReporterState(char** argv) {
  const std::string appData = argv[5];
  std::ostringstream state;
  {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigBlk:", 0) == 0) state << line << "\n";
    }
  }
  state << "fds:";
  if (DIR* d = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(d);
    while (struct dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.' || std::atoi(e->d_name) == own) continue;
      state << " " << e->d_name;
    }
    ::closedir(d);
  }
  state << "\n";
  if (mode() == "twice") {
    touch(appData + "reporting");
    // The crashed process must outlive the second fault until this report
    // is done; a short look suffices to see it die at once.
    bool gone = !waitFor(appData + "second-fault");
    for (int i = 0; i < 100 && !gone; ++i) {
      gone = processGone(argv[3]);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    state << "crashed process during the report: " << (gone ? "gone" : "alive") << "\n";
  }
  std::ofstream(appData + "reporter-state.txt") << state.str();
}

void wildWriteAt(uintptr_t address) {
  // Not null, so that the undefined-behaviour checker leaves the fault to
  // the hardware; nothing is mapped at the lowest page.
  volatile int* volatile nowhere = reinterpret_cast<volatile int*>(address);
  *nowhere = 42;
}

void wildWrite() { wildWriteAt(0x10); }

volatile bool g_deeper = true;

int recurse(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (!g_deeper) return frame[0];
  return recurse(depth + 1) + frame[0];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::strcmp(argv[1], kReporterFlag) == 0) noteReporterState(argv);
  int exitCode = 0;
  if (brivane::runCrashReporterIfAsked(argc, argv, &exitCode)) return exitCode;
  if (argc < 2) return 2;
  const std::string appData = argv[1];
  brivane::PlatformInitConfig config;
  config.appDataDir = appData;
  config.crashReportUrl = argc > 2 ? argv[2] : "";
  std::unique_ptr<brivane::IPlatformInit> platform(brivane::createPlatformInit(config));
  platform->init();
  // Installed once per process: a second try changes nothing.
  if (brivane::installCrashReporter(brivane::CrashReporterConfig())) return 3;
  // A descriptor without close-on-exec, as libraries leave them.
  if (::open("/dev/null", O_RDONLY) < 0) return 4;

  if (mode() == "overflow") {
    std::thread worker([] {
      brivane::ScopedCrashSignalStack altStack;
      recurse(0);
    });
    worker.join();
  } else if (mode() == "twice") {
    std::thread second([appData] {
      if (!waitFor(appData + "reporting")) return;
      touch(appData + "second-fault");
      // Elsewhere: two writes to one address would be a race to the race
      // checker, which then ends the process by itself.
      wildWriteAt(0x80);
    });
    std::thread first(wildWrite);
    first.join();
    second.join();
  } else {
    std::thread worker(wildWrite);
    worker.join();
  }
  return 0;
}
