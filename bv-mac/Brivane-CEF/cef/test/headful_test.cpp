// One windowed run under Xvfb: a window appears, a page loads, it closes
// cleanly and the browser ends with its last window.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "src/browser/browser_process.h"
#include "test/browser_fixture.h"

// Runs one real window on a private X server and follows it from creation to the browser's end.
// The fixture starts the server, puts its number in DISPLAY and only then lets the base fixture
// set up, so that what is started later finds the display. The test then creates a browser through
// the client, polls what the client records, and closes the window. If the server cannot be
// started, the test is skipped.
extern char** environ;

namespace bv_cef_test {
namespace {

// An Xvfb server on a display number of its own choosing.
class Xvfb {
 public:
  bool Start() {
    if (access("/usr/bin/Xvfb", X_OK) != 0) return false;
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the child. The copy made on descriptor 5 does not
    // carry the flag, so that is the one Xvfb can write to.
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 5);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"/usr/bin/Xvfb", "-displayfd", "5", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                          nullptr};
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write end: if Xvfb exits without writing, the read below then
    // sees the end of the pipe instead of blocking forever.
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      return false;
    }
    // Xvfb writes the display number once it accepts clients.
    std::string number;
    // Bytes are taken one at a time up to the newline, so "99\n" becomes display ":99". An early
    // end of the pipe leaves the number empty, which counts as failure.
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    // pid_ is already set here, so the destructor still stops and reaps a server that gave no
    // number.
    if (number.empty()) return false;
    display_ = ":" + number;
    return true;
  }
  ~Xvfb() {
    // pid_ stays -1 until a spawn, and kill(-1) would signal every process this user may signal.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

class HeadfulTest : public BrowserTest {
 protected:
  void SetUp() override {
    if (!xvfb_.Start()) GTEST_SKIP() << "no Xvfb";
    setenv("DISPLAY", xvfb_.display().c_str(), 1);
    BrowserTest::SetUp();
  }
  void TearDown() override {
    // The server is a member and ends with the fixture object, so the base teardown still has a
    // display to work with.
    BrowserTest::TearDown();
    unsetenv("DISPLAY");  // the server goes with this test
  }
  std::vector<std::string> ExtraArgs() override { return {}; }
  Xvfb xvfb_;
};

// Keeps the answer of an asynchronous bounds request. The test polls done, because success is
// false both before the answer and after a failed one.
class Bounds : public CefWindowBoundsCallback {
 public:
  void OnWindowBounds(bool ok, const CefRect& r) override {
    done = true;
    success = ok;
    rect = r;
  }
  bool done = false;
  bool success = false;
  CefRect rect;
  IMPLEMENT_REFCOUNTING(Bounds);
};

TEST_F(HeadfulTest, AWindowAppearsLoadsAPageAndClosesCleanly) {
  std::string url = Page("a.html", "<html><body><p id=p>windowed</p></body></html>");
  CefWindowInfo window;
  window.x = 30;
  window.y = 40;
  window.width = 700;
  window.height = 500;
  ASSERT_TRUE(CefBrowserHost::CreateBrowser(window, client_.get(), url, CefBrowserSettings(), nullptr));
  ASSERT_TRUE(WaitFor([&] { return !client_->created.empty() && !client_->loads.empty(); }, 30000));
  CefRefPtr<CefBrowser> browser = client_->created[0];
  EXPECT_EQ(url, client_->loads.back());
  EXPECT_EQ("\"windowed\"", Eval(browser, "document.getElementById('p').textContent"));
  // The size checks ask only for more than 100 pixels, well under the requested 700 by 500, so
  // they do not depend on the exact area the page gets.
  EXPECT_EQ("true", Eval(browser, "window.innerWidth > 100 && window.innerHeight > 100"));

  ASSERT_TRUE(WaitFor([&] { return browser->GetHost()->GetWindowHandle() != 0; }));
  CefRefPtr<Bounds> bounds(new Bounds);
  browser->GetHost()->GetWindowBounds(bounds.get());
  ASSERT_TRUE(WaitFor([&] { return bounds->done; }));
  EXPECT_TRUE(bounds->success);
  EXPECT_GT(bounds->rect.width, 100);

  // An alert in a windowed browser is still the client's to answer.
  client_->answer_dialog = [](cef_jsdialog_type_t, const std::string&) { return true; };
  // The true returned by answer_dialog becomes the result of confirm(). It has to be installed
  // first, since confirm() holds the script until it is answered.
  EXPECT_EQ("true", Eval(browser, "confirm('windowed?')"));

  browser->GetHost()->CloseBrowser(false);
  ASSERT_TRUE(WaitFor([&] { return client_->before_close.size() == 1; }, 30000));
  EXPECT_EQ(1u, client_->do_close.size());
  // The last window closed: the browser ends by itself.
  bv_cef::BrowserProcess* p = bv_cef::BrowserProcess::Get();
  // The held reference still gives the identifier after the close. Both ends are waited for, not
  // checked at once, as they may come after OnBeforeClose.
  EXPECT_TRUE(WaitFor([&] { return !p->FindBrowser(browser->GetIdentifier()); }));
  EXPECT_TRUE(WaitFor([&] { return !p->browser_running(); }));
}

}  // namespace
}  // namespace bv_cef_test
