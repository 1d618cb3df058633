#ifndef BRIVANE_PLATFORM_CRASH_CRASHMANAGERDELEGATE_H_
#define BRIVANE_PLATFORM_CRASH_CRASHMANAGERDELEGATE_H_

#include <cstddef>
#include <string>

namespace brivane {

// Gathers the tails of the application's logs for a crash report. Only
// reads files; runs in the crash-reporter process.
class CrashManagerDelegate {
 public:
  static const size_t kAppLogMax = 15360;
  static const size_t kTransfersLogMax = 30720;
  static const size_t kBrowserLogMax = 15360;

  explicit CrashManagerDelegate(const std::string& appDataDir);  // ends in a slash

  std::string getAppLogPath() const;
  std::string getBvTransfersLogPath() const;
  std::string getBvTransfersSecondaryLogPath() const;
  std::string getBrowserLogPath() const;

  // The empty text for empty data, else its last dataLengthMax bytes at
  // most, cut on a character boundary, as valid UTF-8.
  static std::string logDataToString(const std::string& data, size_t dataLengthMax);

  // The four sections: the app log, the transfer log, its newest archive
  // when the transfer log is shorter than its limit, the browser log.
  std::string applicationLogForCrashManager() const;

 private:
  std::string m_appDataDir;
};

}  // namespace brivane

#endif  // BRIVANE_PLATFORM_CRASH_CRASHMANAGERDELEGATE_H_
