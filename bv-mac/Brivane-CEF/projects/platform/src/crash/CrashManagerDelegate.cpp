/*
 * Builds the log part of a crash report as one string. Each log is read whole from the app data
 * folder, cut to its last bytes by logDataToString and placed under its own heading; the archived
 * transfer log joins only when the current one is under its limit. A log that cannot be opened
 * leaves its heading with nothing beneath it.
 */
#include "crash/CrashManagerDelegate.h"

#include <fstream>
#include <iterator>

#include "text/Utf8Text.h"

namespace brivane {

namespace {

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// The header gives the values inside the class; these definitions give the constants storage,
// which C++ before C++17 needs when one is bound to a reference.
const size_t CrashManagerDelegate::kAppLogMax;
const size_t CrashManagerDelegate::kTransfersLogMax;
const size_t CrashManagerDelegate::kBrowserLogMax;

CrashManagerDelegate::CrashManagerDelegate(const std::string& appDataDir) : m_appDataDir(appDataDir) {
  // The path getters append bare file names, so the slash is added once here; an empty folder
  // stays empty and gives relative paths.
  if (!m_appDataDir.empty() && m_appDataDir.back() != '/') m_appDataDir += '/';
}

std::string CrashManagerDelegate::getAppLogPath() const { return m_appDataDir + "bv_app.log"; }
std::string CrashManagerDelegate::getBvTransfersLogPath() const { return m_appDataDir + "bv_transfers.log"; }
std::string CrashManagerDelegate::getBvTransfersSecondaryLogPath() const {
  return m_appDataDir + "bv_transfers.log.0";
}
std::string CrashManagerDelegate::getBrowserLogPath() const { return m_appDataDir + "cef_browser.log"; }

std::string CrashManagerDelegate::logDataToString(const std::string& data, size_t dataLengthMax) {
  if (data.empty()) return std::string();
  return text::utf8Tail(data, dataLengthMax);
}

std::string CrashManagerDelegate::applicationLogForCrashManager() const {
  std::string report;
  report += "---------------------- bv_app.log ---------------------------\n\n";
  report += logDataToString(readWhole(getAppLogPath()), kAppLogMax);

  report += "\n\n---------------------- bv_transfers.log ---------------------------\n\n";
  const std::string transfers = readWhole(getBvTransfersLogPath());
  report += logDataToString(transfers, kTransfersLogMax);
  // In bytes of the file, so that a cut on a character boundary does not
  // make a full tail look short.
  if (transfers.size() < kTransfersLogMax) {
    // A transfer log of 30,719 bytes gets here, one of 30,720 does not.
    report += "\n\n---------------------- bv_transfers.log.0 ---------------------------\n\n";
    report += logDataToString(readWhole(getBvTransfersSecondaryLogPath()), kTransfersLogMax);
  }

  report += "\n\n---------------------- cef_browser.log ---------------------------\n\n";
  report += logDataToString(readWhole(getBrowserLogPath()), kBrowserLogMax);
  return report;
}

}  // namespace brivane
