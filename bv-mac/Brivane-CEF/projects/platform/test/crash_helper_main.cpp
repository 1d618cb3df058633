// A program that crashes on a thread other than the main one, after the
// platform start-up installed the crash reporter. Arguments: <appDataDir>
// [<reportUrl>].
#include <memory>
#include <thread>

#include "platform/CrashReporter.h"
#include "platform/IPlatformInit.h"

int main(int argc, char** argv) {
  int exitCode = 0;
  if (brivane::runCrashReporterIfAsked(argc, argv, &exitCode)) return exitCode;
  if (argc < 2) return 2;
  brivane::PlatformInitConfig config;
  config.appDataDir = argv[1];
  config.crashReportUrl = argc > 2 ? argv[2] : "";
  std::unique_ptr<brivane::IPlatformInit> platform(brivane::createPlatformInit(config));
  platform->init();
  // Installed once per process: a second try changes nothing.
  if (brivane::installCrashReporter(brivane::CrashReporterConfig())) return 3;
  std::thread worker([] {
    // Not null, so that the undefined-behaviour checker leaves the fault to
    // the hardware; nothing is mapped at the lowest page.
    volatile int* volatile nowhere = reinterpret_cast<volatile int*>(0x10);
    *nowhere = 42;
  });
  worker.join();
  return 0;
}
