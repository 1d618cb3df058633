#ifndef BV_CEF_SRC_BROWSER_CHROMIUM_LAUNCHER_H_
#define BV_CEF_SRC_BROWSER_CHROMIUM_LAUNCHER_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "include/internal/cef_types.h"

namespace bv_cef {

struct LaunchOptions {
  std::string executable;
  std::string user_data_dir;
  std::string user_agent;
  std::string log_file;
  cef_log_severity_t log_severity = LOGSEVERITY_DEFAULT;
  // The program's own flags, handed on (never a remote-debugging port).
  std::vector<std::string> passthrough;
  // The first window; a size of 0 leaves the browser's default.
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The browser executable: setting when given (and executable), else
// /usr/lib/chromium/chromium, else "chromium" on PATH; empty when none.
std::string FindBrowserExecutable(const std::string& setting);

// True when the flags ask for a browser without windows.
bool IsHeadless(const std::vector<std::string>& flags);

// The browser's command line: DevTools on fds 3 and 4 only, a first window
// on about:blank (so that the page's scripts run only after this side is
// attached), --no-sandbox only when running as root.
std::vector<std::string> BrowserCommandLine(const LaunchOptions& options);

struct LaunchedBrowser {
  pid_t pid = -1;
  int read_fd = -1;   // the browser's messages (its fd 4)
  int write_fd = -1;  // our commands (its fd 3)
};

// Starts argv with the pipes on fds 3 and 4 and standard streams on
// /dev/null. False with a reason when it cannot be started.
bool LaunchBrowser(const std::vector<std::string>& argv, LaunchedBrowser* out, std::string* error);

// Creates dir and its parents; the last component gets mode 0700.
bool MakePrivateDirectory(const std::string& dir);
// Removes a folder tree (used for the temporary profile).
void RemoveTree(const std::string& dir);

}  // namespace bv_cef

#endif  // BV_CEF_SRC_BROWSER_CHROMIUM_LAUNCHER_H_
