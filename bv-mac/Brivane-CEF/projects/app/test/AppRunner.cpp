/*
 * Builds a private copy of the application under a root folder, runs it as a child process and
 * watches it through its files and its process state. Children are started through spawn with an
 * environment from childEnv, and their output is appended to one file in the root. The child of
 * start is tracked in m_pid, m_reaped and m_status: reapIfEnded notices its end, clears its
 * process group and stores the status, which waitForExit later hands out while making the runner
 * ready for another start. The child of runOnce is waited for on the spot and touches none of
 * these fields.
 */
#include "app/test/AppRunner.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <json/json.h>

extern char** environ;

namespace brivane {
namespace app_test {

namespace fs = std::filesystem;

namespace {

// A file that is missing or cannot be opened reads as an empty string, so callers may poll for a
// log that does not exist yet.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A hard link avoids copying a large program, but works only within one file system; otherwise the
// file is copied.
void copyProgram(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

}  // namespace

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The condition is tested before the clock, so even a timeout of 0 checks once.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

AppRunner::AppRunner(const std::string& root, const std::string& baseUrl)
    : m_root(root), m_home(root + "/home"), m_exe(root + "/bin/brivane") {
  fs::create_directories(root + "/bin");
  fs::create_directories(root + "/Resources");
  fs::create_directories(m_home + "/Downloads");
  copyProgram(BRIVANE_APP_EXE, root + "/bin/brivane");
  copyProgram(BRIVANE_HELPER_EXE, root + "/bin/brivane-helper");
  for (const char* page : {"loading.html", "error.html"}) {
    // Throws when the page is already there, which is why root has to start out empty.
    fs::copy_file(std::string(BRIVANE_RESOURCES) + "/" + page, root + "/Resources/" + page);
  }
  Json::Value info;
  info["AppBaseUrl"] = baseUrl;
  info["AppPath"] = "/app";
  info["CFBundleName"] = "Brivane";
  info["CFBundleShortVersionString"] = "1.0.0";
  std::ofstream(root + "/Resources/Info.json") << info.toStyledString();
}

AppRunner::~AppRunner() {
  // A reaped pid may already belong to another process, so it gets no signal. The negative pid
  // addresses the whole group.
  if (m_pid > 0 && !m_reaped) {
    kill(-m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
}

std::vector<std::string> AppRunner::childEnv(const std::vector<std::string>& extra) const {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    for (const char* drop : {"HOME=", "XDG_DATA_HOME=", "XDG_CONFIG_HOME=", "XDG_CACHE_HOME=",
                             "DBUS_SESSION_BUS_ADDRESS=", "DISPLAY=", "WAYLAND_DISPLAY="}) {
      // Dropped entries keep the child away from the user's folders, bus and display; a display is
      // present only when the caller passes one in extra.
      if (entry.rfind(drop, 0) == 0) entry.clear();
    }
    if (!entry.empty()) env.push_back(entry);
  }
  env.push_back("HOME=" + m_home);
  bool bus = false;
  for (const std::string& e : extra) bus = bus || e.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0;
  // No session bus: every start runs on its own.
  if (!bus) env.push_back("DBUS_SESSION_BUS_ADDRESS=disabled:");
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

pid_t AppRunner::spawn(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::string out = m_root + "/output.txt";
  // Appending keeps the output of earlier runs when start and runOnce share a root.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child leader of a new group whose id is its own pid, which is what lets
  // kill(-pid) reach its descendants.
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<char*> argv, envp;
  // The arrays only borrow the strings, so args and env must stay unchanged until posix_spawn
  // returns.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself instead of setting errno.
  if (rc != 0) throw std::runtime_error("cannot start " + args[0] + ": " + strerror(rc));
  return pid;
}

void AppRunner::start(const std::vector<std::string>& args, bool headful, const std::vector<std::string>& env) {
  std::vector<std::string> argv = {m_exe};
  if (!headful) argv.push_back("--headless=new");
  argv.insert(argv.end(), args.begin(), args.end());
  m_pid = spawn(argv, childEnv(env));
}

int AppRunner::runOnce(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<std::string> argv = {m_exe, "--headless=new"};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = spawn(argv, childEnv(env));
  int status = 0;
  // With WNOHANG waitpid gives 0 while the child runs. After 30 s the whole group is killed and
  // the result is -1.
  if (!waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 30000)) {
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string AppRunner::log() const { return readAll(dataDir() + "bv_app.log"); }

std::string AppRunner::output() const { return readAll(m_root + "/output.txt"); }

std::string AppRunner::browserLogTail(size_t lines) const {
  std::string all = readAll(dataDir() + "cef_browser.log");
  size_t from = all.size();
  // Steps back one newline per pass, with one pass extra for the newline that ends the file. For
  // "a\nb\n" and lines = 1, from goes 4, 3, 1, and the result is "b\n".
  for (size_t n = 0; n <= lines && from > 0; ++n) {
    size_t nl = all.rfind('\n', from - 1);
    if (nl == std::string::npos) {
      from = 0;
      break;
    }
    from = nl;
  }
  return all.substr(from == 0 ? 0 : from + 1);
}

bool AppRunner::waitForLog(const std::string& text, int timeoutMs) const {
  return waitUntil([&] { return log().find(text) != std::string::npos; }, timeoutMs);
}

// When the leader has ended: what it started goes while its unreaped
// leader still holds the group id (so the id names no one else's group),
// then it is reaped. False while it runs.
bool AppRunner::reapIfEnded() {
  siginfo_t info;
  // Stays 0 when nothing has ended, which tells that case from a finished child. WNOWAIT leaves
  // the child unreaped for the waitpid below.
  info.si_pid = 0;
  if (waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    m_reaped = true;  // not ours any more
    m_status = -1;
    return true;
  }
  if (info.si_pid != m_pid) return false;
  kill(-m_pid, SIGKILL);
  int status = 0;
  m_status = waitpid(m_pid, &status, 0) == m_pid ? status : -1;
  m_reaped = true;
  return true;
}

bool AppRunner::running() {
  if (m_pid <= 0 || m_reaped) return false;
  // Asking has an effect: if the child has ended, this call also kills the rest of its group and
  // reaps it.
  return !reapIfEnded();
}

int AppRunner::waitForExit(int timeoutMs) {
  if (m_pid <= 0) return -1;
  // What the application started must go with it (reapIfEnded).
  if (!m_reaped && !waitUntil([&] { return reapIfEnded(); }, timeoutMs)) return -1;
  const int status = m_status;
  m_pid = -1;
  m_reaped = false;
  // A stored status of -1 does not count as a normal exit, so it comes out as -1 too.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int AppRunner::stop(int signal, int timeoutMs) {
  if (m_pid <= 0) return -1;
  // Only the leader gets this signal, so that it can end its own children in order.
  if (!m_reaped) kill(m_pid, signal);
  return waitForExit(timeoutMs);
}

pid_t AppRunner::helperPid() const {
  if (m_pid <= 0) return 0;
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  pid_t found = 0;
  while (dirent* e = readdir(proc)) {
    pid_t pid = static_cast<pid_t>(atoi(e->d_name));
    // Names that are not numbers, such as "self", give 0 and are skipped.
    if (pid <= 0) continue;
    std::string stat = readAll("/proc/" + std::string(e->d_name) + "/stat");
    // The name sits in parentheses and may itself contain spaces or a closing one, so the last is
    // searched for. From "123 (brivane-helper) S 100" come the name, state S and parent 100. A
    // process that vanished meanwhile reads as empty and is skipped.
    size_t close = stat.rfind(')');
    size_t open = stat.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    std::string comm = stat.substr(open + 1, close - open - 1);
    int ppid = 0;
    char state = 0;
    if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    if (ppid == m_pid && comm.rfind("brivane-helper", 0) == 0) {
      found = pid;
      break;
    }
  }
  closedir(proc);
  return found;
}

}  // namespace app_test
}  // namespace brivane
