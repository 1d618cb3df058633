/*
 * Turns the facts of a crash into report text, stores it on disk and posts it over HTTP.
 * buildCrashReport writes the header lines and appends the log tails; the same string can then go
 * to writeCrashReport and submitCrashReport, neither of which depends on the other. They signal
 * failure by an empty path and by false.
 */
#include "crash/CrashReportWriter.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <curl/curl.h>

#include "crash/CrashManagerDelegate.h"
#include "platform/UrlPolicy.h"

#ifndef BV_CRASH_REPORTER_APP_ID
#define BV_CRASH_REPORTER_APP_ID "00000000000000000000000000000000"
#endif

namespace brivane {
namespace crash {

namespace {

std::string utcTime(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm tm;
  gmtime_r(&now, &tm);
  char buffer[64];
  std::strftime(buffer, sizeof(buffer), format, &tm);
  return buffer;
}

bool makeFolders(const std::string& path) {
  // Creates each prefix in turn: for "/a/b" first "/a", then "/a/b". Starting at 1 skips the
  // root's slash, and EEXIST is accepted because parents usually exist already.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos == path.size() || path[pos] == '/') {
      const std::string part = path.substr(0, pos);
      if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

// libcurl takes any return value other than the offered byte count as a write error, so the full
// amount is reported as consumed. Without a callback the answer's body would go to stdout.
size_t discardBody(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

std::string buildCrashReport(const CrashFacts& facts, const std::string& appDataDir) {
  std::string report = "Brivane crash report\n";
  report += "Identifier: " BV_CRASH_REPORTER_APP_ID "\n";
  report += "Time: " + utcTime("%Y-%m-%dT%H:%M:%SZ") + "\n";
  report += "Process: " + std::to_string(facts.pid) + "\n";
  report += "Thread: " + std::to_string(facts.threadId) + "\n";
  const char* name = strsignal(facts.signal);
  report += "Signal: " + std::to_string(facts.signal) + " (" + (name ? name : "unknown") + ")\n\n";
  report += CrashManagerDelegate(appDataDir).applicationLogForCrashManager();
  report += "\n";
  return report;
}

std::string writeCrashReport(const std::string& report, const std::string& reportsDir, long pid) {
  std::string dir = reportsDir;
  if (!dir.empty() && dir.back() == '/') dir.pop_back();
  if (dir.empty() || !makeFolders(dir)) return std::string();
  const std::string name = "crash-" + utcTime("%Y%m%dT%H%M%SZ") + "-" + std::to_string(pid) + ".txt";
  const std::string path = dir + "/" + name;
  const std::string temporary = dir + "/." + name + ".part";
  // O_NOFOLLOW makes the open fail when the temporary name is a symbolic link; O_TRUNC clears a
  // leftover of the same name.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::string();
  size_t written = 0;
  while (written < report.size()) {
    const ssize_t n = ::write(fd, report.data() + written, report.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  // fsync comes before the rename so that the final name is not given to a file whose data could
  // not be flushed.
  const bool ok = written == report.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return std::string();
  }
  return path;
}

bool submitCrashReport(const std::string& report, const std::string& url) {
  if (!isOpenableUrl(url)) return false;
  CURL* curl = curl_easy_init();
  if (!curl) return false;
  struct curl_slist* headers = curl_slist_append(nullptr, "Content-Type: text/plain; charset=utf-8");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // libcurl keeps this pointer and does not copy the data, so report must stay alive until
  // curl_easy_perform returns.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, report.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(report.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discardBody);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  const CURLcode result = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // CURLE_OK only says that the exchange completed; a 404 answer yields it too, hence the check of
  // the status.
  return result == CURLE_OK && status >= 200 && status < 300;
}

}  // namespace crash
}  // namespace brivane
