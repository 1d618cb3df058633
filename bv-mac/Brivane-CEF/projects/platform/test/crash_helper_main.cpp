// A program that crashes on a thread other than the main one, with the
// crash reporter installed. Arguments: <appDataDir> [<reportUrl>].
#include <cstdio>
#include <thread>

#include "platform/CrashReporter.h"

int main(int argc, char** argv) {
  int exitCode = 0;
  if (brivane::runCrashReporterIfAsked(argc, argv, &exitCode)) return exitCode;
  if (argc < 2) return 2;
  brivane::CrashReporterConfig config;
  config.appDataDir = argv[1];
  config.reportUrl = argc > 2 ? argv[2] : "";
  if (!brivane::installCrashReporter(config)) return 3;
  std::thread worker([] {
    // Not null, so that the undefined-behaviour checker leaves the fault to
    // the hardware; nothing is mapped at the lowest page.
    volatile int* volatile nowhere = reinterpret_cast<volatile int*>(0x10);
    *nowhere = 42;
  });
  worker.join();
  return 0;
}
