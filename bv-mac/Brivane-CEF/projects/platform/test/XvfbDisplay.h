#ifndef BRIVANE_PLATFORM_TEST_XVFBDISPLAY_H_
#define BRIVANE_PLATFORM_TEST_XVFBDISPLAY_H_

#include <sys/types.h>

#include <memory>
#include <string>

#include "bv-test-support/TempDir.h"

namespace brivane {
namespace testing {

// A private X server (Xvfb) on a display number it picks itself, with the
// desktop settings folders in a temporary home, so that GTK neither reaches
// the user's session nor writes into the user's files. The server ends with
// the test process. Start it before GTK is first used.
class XvfbDisplay {
 public:
  XvfbDisplay();   // throws std::runtime_error when Xvfb cannot start
  ~XvfbDisplay();  // stops the server
  // The private home folder (XDG folders, runtime folder) the server's clients use.
  const std::string& home() const { return m_home->path(); }
  const std::string& display() const { return m_display; }

 private:
  pid_t m_pid;
  std::string m_display;
  std::unique_ptr<bv_test_support::TempDir> m_home;
};

}  // namespace testing
}  // namespace brivane

#endif  // BRIVANE_PLATFORM_TEST_XVFBDISPLAY_H_
