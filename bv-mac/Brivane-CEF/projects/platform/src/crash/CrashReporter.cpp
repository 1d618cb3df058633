/*
 * Connects a crashing app with a second process that writes its report. installCrashReporter gives
 * the flag and two settings to the signal handler, which starts the same executable again with
 * them; there runCrashReporterIfAsked parses the arguments, builds the report, stores it and, if a
 * URL was given, sends it.
 */
#include "platform/CrashReporter.h"

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "crash/CrashReportWriter.h"
#include "crash/FatalSignalHandler.h"

namespace brivane {

namespace {

// argv of the crash-reporter process:
//   <exe> --bv-crash-reporter <signal> <pid> <tid> <appDataDir> <reportUrl>
const char kReporterFlag[] = "--bv-crash-reporter";
// Program name, flag, three numbers and two settings: 1 + 1 + 3 + 2 = 7. The argument list built
// by installFatalSignalHandler has to keep this count and order.
const int kReporterArgc = 7;

}  // namespace

std::string crashReportsDir(const std::string& appDataDir) {
  std::string dir = appDataDir;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + "Crash Reports/";
}

bool installCrashReporter(const CrashReporterConfig& config) {
  return crash::installFatalSignalHandler(kReporterFlag, {config.appDataDir, config.reportUrl});
}

bool runCrashReporterIfAsked(int argc, char** argv, int* exitCode) {
  // False means the arguments are not for the reporter and exitCode stays untouched; true means
  // exitCode was set, even for a wrong count.
  if (argc < 2 || std::strcmp(argv[1], kReporterFlag) != 0) return false;
  if (argc != kReporterArgc) {
    std::cerr << "crash reporter: unexpected arguments\n";
    *exitCode = 2;
    return true;
  }
  crash::CrashFacts facts;
  facts.signal = std::atoi(argv[2]);
  facts.pid = std::atol(argv[3]);
  facts.threadId = std::atol(argv[4]);
  const std::string appDataDir = argv[5];
  const std::string reportUrl = argv[6];

  const std::string report = crash::buildCrashReport(facts, appDataDir);
  const std::string path = crash::writeCrashReport(report, crashReportsDir(appDataDir), facts.pid);
  if (path.empty()) {
    std::cerr << "crash reporter: the report could not be written\n";
  } else {
    std::cerr << "crash reporter: report written to " << path << "\n";
  }
  // Sending is tried even when writing failed, and its outcome does not change the exit code.
  if (!reportUrl.empty()) {
    std::cerr << (crash::submitCrashReport(report, reportUrl) ? "crash reporter: report sent\n"
                                                             : "crash reporter: the report could not be sent\n");
  }
  *exitCode = path.empty() ? 1 : 0;
  return true;
}

}  // namespace brivane
