#ifndef BRIVANE_APP_TEST_APP_RUNNER_H_
#define BRIVANE_APP_TEST_APP_RUNNER_H_

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace brivane {
namespace app_test {

// The built application in a tree of its own (bin/ with the two programs,
// Resources/ with the local pages and an information file naming the
// given base URL) and a home folder of its own. Runs it as a child that
// leads its own process group, so that nothing it starts outlives a test.
class AppRunner {
 public:
  // root: an empty folder that outlives the runner.
  AppRunner(const std::string& root, const std::string& baseUrl);
  ~AppRunner();
  AppRunner(const AppRunner&) = delete;
  AppRunner& operator=(const AppRunner&) = delete;

  // Starts bin/brivane with args (after --headless=new unless headful).
  // env: extra NAME=value entries for the child.
  void start(const std::vector<std::string>& args = {}, bool headful = false,
             const std::vector<std::string>& env = {});
  // Runs bin/brivane to its end (a second instance); its exit status.
  int runOnce(const std::vector<std::string>& args, const std::vector<std::string>& env = {});

  // Waits (bounded) until bv_app.log holds text; false when it never did.
  bool waitForLog(const std::string& text, int timeoutMs = 30000) const;
  std::string log() const;
  // Waits until the child ended; its exit status, or -1 when it did not
  // end in time or died of a signal.
  int waitForExit(int timeoutMs = 30000);
  // Sends signal, then waitForExit.
  int stop(int signal, int timeoutMs = 30000);
  bool running();
  pid_t pid() const { return m_pid; }
  // The pid of the child's helper, 0 when there is none.
  pid_t helperPid() const;

  const std::string& home() const { return m_home; }
  std::string dataDir() const { return m_home + "/.local/share/Brivane CEF/"; }
  std::string output() const;  // the child's stdout and stderr
  // The last lines of the browser's own log (the embedded browser writes it).
  std::string browserLogTail(size_t lines = 40) const;

 private:
  std::vector<std::string> childEnv(const std::vector<std::string>& extra) const;
  pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env);

  std::string m_root;
  std::string m_home;
  std::string m_exe;
  // True once the child ended: reaps it after killing what was left of its group.
  bool reapIfEnded();

  pid_t m_pid = -1;
  // The child was seen to end and was reaped (reapIfEnded): m_pid names
  // nothing of ours any more (no signal may go to it), and its status
  // waits here for waitForExit.
  bool m_reaped = false;
  int m_status = 0;
};

// Waits (bounded) until done() holds, checking every few milliseconds.
bool waitUntil(const std::function<bool()>& done, int timeoutMs);

}  // namespace app_test
}  // namespace brivane

#endif  // BRIVANE_APP_TEST_APP_RUNNER_H_
