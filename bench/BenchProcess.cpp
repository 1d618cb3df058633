/*
 * Starts other programs and measures or controls them. Both ways in go through spawn: runTogether
 * starts a group and reaps it while adding up CPU time, memory and failures, and ChildProcess
 * keeps a single pid until it is stopped or seen to have exited. runTogether waits for any child
 * of this process, so it can also collect the exit of a ChildProcess, which the latter then
 * notices as ECHILD.
 */
#include "BenchProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>

namespace bv_bench {

namespace {

// Forks and execs; the child's output goes to logPath (or stays ours).
pid_t spawn(const std::vector<std::string>& command, const std::string& logPath, bool passOutput) {
  // argv[0] names the program to run, so an empty list is refused before anything is opened or
  // forked.
  if (command.empty()) throw std::invalid_argument("empty command");
  std::vector<char*> argv;
  // The pointers refer to the strings in `command`, which stay alive until the exec has copied
  // them.
  for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Opened before the fork: the child only dups and execs.
  int out = passOutput ? -1 : ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // Both descriptors are close-on-exec, but the duplicates that dup2 makes are not, so the program
  // keeps just its standard streams.
  int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  // In the child, execvp returns only on failure. _exit then leaves without flushing the parent's
  // copied stdio buffers, and the caller sees an ordinary exit with code 127.
  if (pid == 0) {
    ::dup2(in, 0);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  if (out >= 0) ::close(out);
  ::close(in);
  return pid;
}

// Gives texts such as "tool exited 1" or "tool killed by signal 9".
std::string describe(const std::vector<std::string>& command, int status) {
  std::string s = command[0];
  if (WIFEXITED(status)) s += " exited " + std::to_string(WEXITSTATUS(status));
  else if (WIFSIGNALED(status)) s += " killed by signal " + std::to_string(WTERMSIG(status));
  return s;
}

// GNU time's report for a child: "user system maxrss-KiB" on its last line.
bool readTimeReport(const std::string& path, double& cpu, long& rssKb) {
  std::ifstream in(path);
  // GNU time puts a message line before the figures when the command fails, so the last non-empty
  // line is the one to parse.
  std::string line, last;
  while (std::getline(in, line))
    if (!line.empty()) last = line;
  double u = 0, s = 0;
  long m = 0;
  // On a missing or malformed report `cpu` and `rssKb` keep the caller's values.
  if (std::sscanf(last.c_str(), "%lf %lf %ld", &u, &s, &m) != 3) return false;
  cpu = u + s;
  rssKb = m;
  return true;
}

}  // namespace

ProcessCost runTogether(const std::vector<std::vector<std::string>>& commands, const std::string& logPath,
                        bool passOutput) {
  ProcessCost cost;
  // A forked child's peak RSS starts with its parent's (this process holds
  // the emulator), so each command runs under GNU time, a small process
  // whose own child is the command: its figures are the command's alone.
  static const std::string timeProgram = ::access("/usr/bin/time", X_OK) == 0 ? "/usr/bin/time" : "";
  // An empty entry means that the command ran without GNU time and has no report to read.
  std::vector<std::string> reports(commands.size());
  const auto t0 = std::chrono::steady_clock::now();
  std::map<pid_t, size_t> pids;
  for (size_t i = 0; i < commands.size(); ++i) {
    std::vector<std::string> cmd = commands[i];
    if (!timeProgram.empty()) {
      // The commands overlap in time, so each has its own report: with logPath "a.log" the second
      // one writes "a.log.time.1".
      reports[i] = logPath + ".time." + std::to_string(i);
      cmd.insert(cmd.begin(), {timeProgram, "-f", "%U %S %M", "-o", reports[i]});
    }
    pids[spawn(cmd, logPath, passOutput)] = i;
  }
  while (!pids.empty()) {
    int status = 0;
    struct rusage ru;
    std::memset(&ru, 0, sizeof ru);
    pid_t pid = ::wait4(-1, &status, 0, &ru);
    if (pid < 0) {
      if (errno == EINTR) continue;
      break;
    }
    auto it = pids.find(pid);
    if (it == pids.end()) continue;  // not one of ours (cannot happen: nginx is waited for by pid)
    // Seconds and microseconds are joined: 1 s and 500000 us make 1.5.
    double cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
    long rss = ru.ru_maxrss;
    if (!reports[it->second].empty()) {
      // These figures replace those of wait4; if the report cannot be read, the wait4 figures
      // stand.
      readTimeReport(reports[it->second], cpu, rss);
      ::unlink(reports[it->second].c_str());
    }
    cost.cpuSeconds += cpu;
    cost.maxRssKb += rss;
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
      // Names the command as the caller gave it, without the GNU time prefix, and keeps the first
      // failure reaped.
      if (cost.ok) cost.failure = describe(commands[it->second], status);
      cost.ok = false;
    }
    pids.erase(it);
  }
  cost.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return cost;
}

// An earlier child is stopped first, so one object never holds two.
void ChildProcess::start(const std::vector<std::string>& command, const std::string& logPath) {
  stop();
  m_pid = spawn(command, logPath, false);
}

bool ChildProcess::exited() {
  if (m_pid <= 0) return true;
  int status = 0;
  const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
  // ECHILD means that the exit was already collected elsewhere, which also counts as exited.
  if (r == m_pid || (r < 0 && errno == ECHILD)) {
    // Once reaped, the pid may be given to another process, so it must not be signalled again.
    m_pid = -1;
    return true;
  }
  return false;
}

// Polls 50 times at 100 ms, about 5 seconds, for the child to end after SIGTERM. After that
// SIGKILL cannot be ignored, so the blocking wait can follow.
void ChildProcess::stop() {
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 50; ++i) {
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid || (r < 0 && errno == ECHILD)) {
      m_pid = -1;
      return;
    }
    ::usleep(100 * 1000);
  }
  ::kill(m_pid, SIGKILL);
  ::waitpid(m_pid, &status, 0);
  m_pid = -1;
}

std::string findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  size_t pos = 0;
  // The bound includes p.size(): after a trailing colon `pos` equals the length, substr gives an
  // empty entry, and the loop ends through the break.
  while (pos <= p.size()) {
    size_t next = p.find(':', pos);
    std::string dir = p.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    // Empty entries are skipped and do not stand for the current directory. The first executable
    // match wins.
    if (!dir.empty()) {
      std::string full = dir + "/" + name;
      if (::access(full.c_str(), X_OK) == 0) return full;
    }
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  return "";
}

}  // namespace bv_bench
