#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace bv_bench {

// What one child (or a group of children run side by side) cost.
struct ProcessCost {
  double wallSeconds = 0;  // first spawn to last exit
  double cpuSeconds = 0;   // user + system of every child
  long maxRssKb = 0;       // sum of the children's peak resident sets (they run at the same time)
  bool ok = true;          // every child exited 0
  std::string failure;     // first failure, for the report
};

// Runs the commands at the same time, each with standard input from
// /dev/null and standard output and error appended to logPath, and waits
// for all of them with wait4, so that the cost is that of these children
// alone (not of other children, not of this process).
ProcessCost runTogether(const std::vector<std::vector<std::string>>& commands, const std::string& logPath,
                        bool passOutput = false);

inline ProcessCost runOne(const std::vector<std::string>& command, const std::string& logPath,
                          bool passOutput = false) {
  return runTogether({command}, logPath, passOutput);
}

// A started child that the caller stops (nginx). Owned: the destructor
// sends SIGTERM and reaps it.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() { stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void start(const std::vector<std::string>& command, const std::string& logPath);
  bool running() const { return m_pid > 0; }
  // True when the child has already exited (it is then reaped).
  bool exited();
  void stop();

 private:
  pid_t m_pid = -1;
};

// Full path of a program found on PATH, or empty.
std::string findProgram(const std::string& name);

}  // namespace bv_bench
