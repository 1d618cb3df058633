/*
 * Launches children with posix_spawn and waits for them with waitpid. runProcess builds on
 * spawnProcess and blocks until the child ends, while stopProcess and processRunning take a pid
 * the caller kept. That pid is the only state between calls, and whichever call reaps the child
 * uses it up.
 */
#include "bv-test-support/ChildProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace bv_test_support {

pid_t spawnProcess(const std::vector<std::string>& argv, const std::string& outputFile, bool ownGroup) {
  if (argv.empty() || access(argv[0].c_str(), X_OK) != 0)
    throw std::runtime_error("program not found or not executable: " + (argv.empty() ? std::string() : argv[0]));
  std::vector<char*> args;
  // posix_spawn wants non-const pointers; they borrow argv's strings, which outlive the call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = outputFile.empty() ? "/dev/null" : outputFile;
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // File actions run in the order added, so descriptor 1 is already the output file here and both
  // streams share one append position.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (ownGroup) {
    // Group 0 means a group numbered like the child's own pid, which is what stopProcess tests
    // for.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  }
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

int runProcess(const std::vector<std::string>& argv, const std::string& outputFile) {
  const pid_t pid = spawnProcess(argv, outputFile);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // ECHILD: already reaped elsewhere (SIGCHLD ignored); status unknown.
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void stopProcess(pid_t pid, int graceMs) {
  // kill() reads 0 as our own group and -1 as every process we may signal.
  if (pid <= 0) return;
  // Read before the child is reaped; our other children share our group.
  const bool leadsGroup = getpgid(pid) == pid;
  const pid_t target = leadsGroup ? -pid : pid;
  kill(target, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
  int status = 0;
  bool reaped = false;
  while (!reaped && std::chrono::steady_clock::now() < deadline) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    // A negative result means there is no child left to wait for, so it counts as reaped.
    if (r == pid || r < 0) {
      reaped = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!reaped) {
    kill(target, SIGKILL);
    waitpid(pid, &status, 0);
  }
  // Members that outlived the leader. While any lives, the group's id
  // cannot be reused; with none left this finds nothing (ESRCH).
  if (leadsGroup) kill(-pid, SIGKILL);
}

bool processRunning(pid_t pid) {
  int status = 0;
  // Zero means not yet exited; a reaped child or an error gives false.
  return waitpid(pid, &status, WNOHANG) == 0;
}

}  // namespace bv_test_support
