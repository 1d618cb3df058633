#ifndef BV_TEST_SUPPORT_CHILD_PROCESS_H_
#define BV_TEST_SUPPORT_CHILD_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace bv_test_support {

// Starts argv[0] (an absolute path; no shell, no PATH search) with its
// standard output and error appended to outputFile (or /dev/null when
// empty). With ownGroup the child leads a process group of its own, so
// that stopProcess also ends what it started in turn. Throws
// std::runtime_error when the program is missing or cannot be started.
pid_t spawnProcess(const std::vector<std::string>& argv, const std::string& outputFile = "",
                   bool ownGroup = false);

// Runs argv to its end; returns its exit status (-1 when it died of a
// signal or its status cannot be had, e.g. with SIGCHLD ignored).
int runProcess(const std::vector<std::string>& argv, const std::string& outputFile = "");

// SIGTERM, then SIGKILL after graceMs, and reaps the child; for a child
// that leads its own group, the whole group, and SIGKILL to what is left
// of it once the child is reaped. Only for pids this process spawned.
void stopProcess(pid_t pid, int graceMs = 2000);

// True when the child has not exited yet (reaps it when it has).
bool processRunning(pid_t pid);

}  // namespace bv_test_support

#endif  // BV_TEST_SUPPORT_CHILD_PROCESS_H_
