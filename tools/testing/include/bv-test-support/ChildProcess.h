#ifndef BV_TEST_SUPPORT_CHILD_PROCESS_H_
#define BV_TEST_SUPPORT_CHILD_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace bv_test_support {

// Starts argv[0] (an absolute path; no shell, no PATH search) with its
// standard output and error appended to outputFile (or /dev/null when
// empty). Throws std::runtime_error when the program is missing or cannot
// be started.
pid_t spawnProcess(const std::vector<std::string>& argv, const std::string& outputFile = "");

// Runs argv to its end; returns its exit status (-1 when it died of a
// signal).
int runProcess(const std::vector<std::string>& argv, const std::string& outputFile = "");

// SIGTERM, then SIGKILL after graceMs, and reaps the child. Only for pids
// this process spawned.
void stopProcess(pid_t pid, int graceMs = 2000);

// True when the child has not exited yet (reaps it when it has).
bool processRunning(pid_t pid);

}  // namespace bv_test_support

#endif  // BV_TEST_SUPPORT_CHILD_PROCESS_H_
