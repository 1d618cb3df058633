/*
 * Starts Xvfb as a child process, learns its display number through a pipe and points this
 * process's environment at it. The constructor returns only after the server has reported its
 * number, so a client can connect straight away.
 */
#include "XvfbDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace brivane {
namespace testing {

namespace {

// Applies to each wait for a byte, not to the start as a whole.
const int kStartMs = 20000;

}  // namespace

XvfbDisplay::XvfbDisplay() : m_pid(-1), m_home(new bv_test_support::TempDir("bvxhome")) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const std::string fd = std::to_string(fds[1]);
  // The parent-death signal set in the child follows the thread that forks, so create this object
  // on a thread that lives as long as the server is needed.
  m_pid = ::fork();
  if (m_pid < 0) throw std::runtime_error("fork failed");
  if (m_pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::fcntl(fds[1], F_SETFD, 0);
    ::close(fds[0]);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  // Xvfb writes the display number once it accepts connections.
  std::string number;
  struct pollfd p = {fds[0], POLLIN, 0};
  while (number.empty() || number.back() != '\n') {
    if (::poll(&p, 1, kStartMs) <= 0) break;
    char c;
    // If Xvfb cannot be executed, the child exits and the pipe closes, so the read returns 0 and
    // the failure shows without waiting for the timeout.
    if (::read(fds[0], &c, 1) != 1) break;
    number += c;
  }
  ::close(fds[0]);
  // The destructor does not run when a constructor throws, so the child is killed and reaped here.
  if (number.empty() || number.back() != '\n') {
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    throw std::runtime_error("Xvfb did not start");
  }
  // "99\n" becomes ":99".
  number.pop_back();
  m_display = ":" + number;

  const std::string& home = m_home->path();
  ::setenv("DISPLAY", m_display.c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("GDK_BACKEND", "x11", 1);
  ::setenv("GTK_USE_PORTAL", "0", 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
}

// The body runs before the members are destroyed, so the server has ended before m_home goes.
XvfbDisplay::~XvfbDisplay() {
  if (m_pid > 0) {
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
  }
}

}  // namespace testing
}  // namespace brivane
