/*
 * Finds the browser executable, builds its command line, starts it on a pair of pipes, and creates
 * or removes profile folders. BrowserCommandLine puts the executable first, so LaunchBrowser can
 * take the list as it stands, spawn argv[0] and hand back the pid with this side's two pipe ends.
 * The program's own flags are filtered while the list is built, the environment only at the spawn.
 * No state is kept between calls.
 */
#include "src/browser/chromium_launcher.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace bv_cef {
namespace {

// stat follows links, so a link to a program passes. The regular-file test is needed because
// access grants X_OK on a searchable folder too.
bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.compare(0, strlen(prefix), prefix) == 0; }

// Flags that would open the browser to other clients or fight ours. The
// sandbox is ours to drop (as root only); a bare "--" would turn the
// flags after it into plain arguments.
bool IsRefusedFlag(const std::string& flag) {
  if (flag == "--" || flag == "--no-sandbox") return true;
  // These match as prefixes, so "--remote-debugging-port" also covers
  // "--remote-debugging-port=9222". The entries ending in "=" refuse only the form that carries a
  // value.
  static const char* const kRefused[] = {"--remote-debugging-port", "--remote-debugging-address",
                                         "--remote-debugging-pipe", "--remote-allow-origins",
                                         "--user-data-dir",         "--type=",
                                         "--app="};
  for (const char* r : kRefused) {
    if (StartsWith(flag, r)) return true;
  }
  return false;
}

// Moves fd above the numbers the child needs (3, 4) with close-on-exec.
int Lift(int fd) {
  // Descriptors 0 to 4 are all replaced in the child. A pipe end left on one of them could be
  // overwritten before it is duplicated: with from_browser[1] on 3, the first dup2 would destroy
  // it.
  if (fd > 4) return fd;
  int lifted = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  close(fd);
  return lifted;
}

}  // namespace

std::string FindBrowserExecutable(const std::string& setting) {
  // A setting that does not name an executable gives an empty result; there is no fallback to
  // another browser.
  if (!setting.empty()) return IsExecutableFile(setting) ? setting : std::string();
  if (IsExecutableFile("/usr/lib/chromium/chromium")) return "/usr/lib/chromium/chromium";
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "";
  size_t start = 0;
  // With PATH "/a::/b" the pieces are "/a", an empty one that is skipped, and "/b"; start then
  // becomes 7, past the size of 6, and the loop ends.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (!dir.empty() && IsExecutableFile(dir + "/chromium")) return dir + "/chromium";
    start = end + 1;
  }
  return std::string();
}

bool IsHeadless(const std::vector<std::string>& flags) {
  for (const auto& f : flags) {
    if (f == "--headless" || StartsWith(f, "--headless=")) return true;
  }
  return false;
}

std::vector<std::string> BrowserCommandLine(const LaunchOptions& o) {
  std::vector<std::string> argv = {o.executable,
                                   "--remote-debugging-pipe",
                                   "--user-data-dir=" + o.user_data_dir,
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--disable-default-apps",
                                   "--disable-extensions"};
  // Chromium refuses to start as root with its sandbox on.
  if (geteuid() == 0) argv.push_back("--no-sandbox");
  if (!o.user_agent.empty()) argv.push_back("--user-agent=" + o.user_agent);
  if (!o.log_file.empty() && o.log_severity != LOGSEVERITY_DISABLE) {
    int level = 0;  // the browser's own numbering: 0 info, 1 warning, 2 error
    if (o.log_severity == LOGSEVERITY_WARNING) level = 1;
    if (o.log_severity == LOGSEVERITY_ERROR) level = 2;
    argv.push_back("--enable-logging");
    argv.push_back("--log-file=" + o.log_file);
    argv.push_back("--log-level=" + std::to_string(level));
  }
  // The position is passed only along with a size, so x and y have no effect while width or height
  // is 0.
  if (o.width > 0 && o.height > 0) {
    argv.push_back("--window-position=" + std::to_string(o.x) + "," + std::to_string(o.y));
    argv.push_back("--window-size=" + std::to_string(o.width) + "," + std::to_string(o.height));
  }
  for (const auto& f : o.passthrough) {
    // Anything without a leading "--" is dropped, since the browser would take a bare word as an
    // address to open.
    if (StartsWith(f, "--") && !IsRefusedFlag(f)) argv.push_back(f);
  }
  // Headless has no application windows; its first tab is the window.
  argv.push_back(IsHeadless(o.passthrough) ? "about:blank" : "--app=about:blank");
  return argv;
}

bool LaunchBrowser(const std::vector<std::string>& argv, LaunchedBrowser* out, std::string* error) {
  int to_browser[2];
  int from_browser[2];
  if (pipe2(to_browser, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + strerror(errno);
    return false;
  }
  if (pipe2(from_browser, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + strerror(errno);
    close(to_browser[0]);
    close(to_browser[1]);
    return false;
  }
  // If the pipes came as 3, 4, 5 and 6, the first two move to 10 or above and the others stay.
  for (int* fd : {&to_browser[0], &to_browser[1], &from_browser[0], &from_browser[1]}) *fd = Lift(*fd);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // dup2 clears close-on-exec on the targets only.
  posix_spawn_file_actions_adddup2(&actions, to_browser[0], 3);
  // The lifted originals keep close-on-exec, so of the four pipe ends the browser sees only the
  // copies on 3 and 4.
  posix_spawn_file_actions_adddup2(&actions, from_browser[1], 4);

  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  // A launcher script (chromium on PATH, or a setting naming one) adds
  // $CHROMIUM_FLAGS to the command line, a debugging port included.
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) {
    if (!StartsWith(*e, "CHROMIUM_FLAGS=")) env.push_back(*e);
  }
  env.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns the error number itself, which is why rc and not errno goes to strerror.
  // argv[0] must be a path, as PATH is not searched here.
  int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, cargv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends must be closed on this side. While from_browser[1] stayed open here, read_fd
  // would never report the end of the pipe after the browser quits.
  close(to_browser[0]);
  close(from_browser[1]);
  if (rc != 0) {
    *error = "cannot start " + argv[0] + ": " + strerror(rc);
    close(to_browser[1]);
    close(from_browser[0]);
    return false;
  }
  out->pid = pid;
  out->read_fd = from_browser[0];
  out->write_fd = to_browser[1];
  return true;
}

bool MakePrivateDirectory(const std::string& dir) {
  if (dir.empty()) return false;
  // The search starts at 1 so that a leading "/" yields no empty parent. For "/a/b/c" this creates
  // "/a" and "/a/b"; folders that already exist are left as they are.
  for (size_t pos = dir.find('/', 1); pos != std::string::npos; pos = dir.find('/', pos + 1)) {
    std::string parent = dir.substr(0, pos);
    if (mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // mkdir sets a mode only on a folder it creates, so an existing one gets 0700 here.
  return chmod(dir.c_str(), 0700) == 0;
}

void RemoveTree(const std::string& dir) {
  if (dir.empty() || dir == "/") return;
  // FTW_DEPTH visits contents before their folder, which remove needs to be empty. FTW_PHYS keeps
  // links from being followed, so a link goes and its target stays. Returning 0 carries on past an
  // entry that could not be removed.
  nftw(
      dir.c_str(),
      [](const char* path, const struct stat*, int, struct FTW*) -> int {
        remove(path);
        return 0;
      },
      16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace bv_cef
