#ifndef BRIVANE_PLATFORM_CRASH_CRASHREPORTWRITER_H_
#define BRIVANE_PLATFORM_CRASH_CRASHREPORTWRITER_H_

#include <string>

namespace brivane {
namespace crash {

struct CrashFacts {
  int signal = 0;
  long pid = 0;
  long threadId = 0;
};

// The report's text: what crashed, then the log tails.
std::string buildCrashReport(const CrashFacts& facts, const std::string& appDataDir);

// Writes report as "crash-<UTC time>-<pid>.txt" into reportsDir (made when
// missing, owner only) under a temporary name first, so that a report is
// either whole or absent. The file's path, or empty on failure.
std::string writeCrashReport(const std::string& report, const std::string& reportsDir, long pid);

// POSTs report as text/plain to url (http or https only, certificates
// verified, bounded in time); true on a 2xx answer.
bool submitCrashReport(const std::string& report, const std::string& url);

}  // namespace crash
}  // namespace brivane

#endif  // BRIVANE_PLATFORM_CRASH_CRASHREPORTWRITER_H_
