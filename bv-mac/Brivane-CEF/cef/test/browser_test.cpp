// The browser process against headless chromium: pages, navigation rules,
// load errors, dialogs, window bounds, pop-ups and the close sequence.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "bv-test-support/ScriptedPeer.h"
#include "include/wrapper/cef_closure_task.h"
#include "src/browser/browser_process.h"
#include "test/browser_fixture.h"

namespace bv_cef_test {
namespace {

// A loopback port with nothing listening on it.
int ClosedPort() {
  // The address is zeroed, so bind gets port 0 and the system picks a free one, which getsockname
  // reads back. Closing the socket leaves a port number where a connection is refused.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

// Sends this process's stderr to a file while it lives.
class StderrToFile {
 public:
  // The duplicate keeps the original stderr open for the destructor to put back.
  explicit StderrToFile(const std::string& path) : saved_(dup(STDERR_FILENO)), path_(path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Descriptor 2 itself is replaced, so output written through any stream or directly to the
    // descriptor lands in the file. The first descriptor is not needed after that.
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  ~StderrToFile() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  std::string text() const { return bv_test_support::readFile(path_); }

 private:
  int saved_;
  std::string path_;
};

// Keeps the answer for the test to read. The test waits on done, not on success, because a failed
// read is an answer too.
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

TEST_F(BrowserTest, LoadsAPageAndRunsScriptInIt) {
  std::string url = Page("a.html", "<html><head><title>first</title></head><body>a</body></html>");
  CefRefPtr<CefBrowser> browser = Open(url);
  ASSERT_TRUE(browser);
  EXPECT_FALSE(browser->IsPopup());
  EXPECT_TRUE(browser->GetMainFrame()->IsMain());
  EXPECT_EQ(url, browser->GetMainFrame()->GetURL().ToString());
  EXPECT_GT(browser->GetIdentifier(), 0);

  browser->GetMainFrame()->ExecuteJavaScript("document.title = 'second'; window.ran = 7;", url, 0);
  // ExecuteJavaScript hands back no result, so the script's effect is polled. The condition calls
  // Eval, which waits on the same loop, so the loop runs nested here.
  EXPECT_TRUE(WaitFor([&] { return Eval(browser, "window.ran") == "7"; }));
  // Eval returns JSON: a string comes with its quotes, a number such as 7 without.
  EXPECT_EQ("\"second\"", Eval(browser, "document.title"));

  // A script that throws leaves the page working.
  browser->GetMainFrame()->ExecuteJavaScript("throw new Error('x')", "", 0);
  browser->GetMainFrame()->ExecuteJavaScript("window.ran = 8", "", 0);
  EXPECT_TRUE(WaitFor([&] { return Eval(browser, "window.ran") == "8"; }));
}

TEST_F(BrowserTest, RefusedNavigationKeepsThePageAllowedOneLoads) {
  std::string a = Page("a.html", "<p>a</p>");
  std::string blocked = Page("blocked.html", "<p>blocked</p>");
  std::string b = Page("b.html", "<p>b</p>");
  // Set before Open, so the policy is asked about the first page too; a.html passes because its
  // name lacks the word.
  client_->refuse = [](const std::string& url) { return url.find("blocked") != std::string::npos; };
  CefRefPtr<CefBrowser> browser = Open(a);
  ASSERT_TRUE(browser);

  // From the page itself, as a link would.
  browser->GetMainFrame()->ExecuteJavaScript("location.href = '" + blocked + "'", "", 0);
  // Waits until the client has been asked about the blocked page. Loading b earlier could overtake
  // that navigation, and the refusal would not be tested.
  ASSERT_TRUE(WaitFor([&] {
    return std::count(client_->navigations.begin(), client_->navigations.end(), blocked) == 1;
  }));
  browser->GetMainFrame()->LoadURL(b);
  ASSERT_TRUE(WaitFor([&] { return client_->loads.back() == b; }));
  EXPECT_EQ("\"" + b + "\"", Eval(browser, "location.href"));
  // The whole history is compared, so a load of the blocked page between the two would show up as
  // well.
  EXPECT_EQ(std::vector<std::string>({a, b}), client_->loads);
  EXPECT_EQ(0, std::count_if(client_->loads.begin(), client_->loads.end(),
                             [&](const std::string& u) { return u == blocked; }));
}

TEST_F(BrowserTest, RefusedNavigationLeavesTheCurrentDocumentInPlace) {
  std::string a = Page("a.html", "<p>a</p>");
  std::string blocked = Page("blocked.html", "<p>blocked</p>");
  client_->refuse = [](const std::string& url) { return url.find("blocked") != std::string::npos; };
  CefRefPtr<CefBrowser> browser = Open(a);
  ASSERT_TRUE(browser);
  // The marker lives on the window object and would be lost with a new document, even one loaded
  // from the same address.
  Eval(browser, "window.marker = 1");
  browser->GetMainFrame()->LoadURL(blocked);
  // A refused navigation reaches the client as a load error with ERR_ABORTED, which gives the test
  // something definite to wait for.
  ASSERT_TRUE(WaitFor([&] { return !client_->errors.empty(); }));
  EXPECT_EQ(ERR_ABORTED, client_->errors.back().code);
  // Same document: the marker survived.
  EXPECT_EQ("1", Eval(browser, "window.marker"));
  EXPECT_EQ(a, browser->GetMainFrame()->GetURL().ToString());
}

// A navigation the page overtakes with another is dropped by chromium,
// often before the client is asked about it: it must never load, and the
// one that overtook it is judged.
TEST_F(BrowserTest, OvertakenNavigationNeverLoadsAndItsSuccessorIsJudged) {
  std::string a = Page("a.html", "<p>a</p>");
  std::string first = Page("blocked1.html", "<p>first</p>");
  std::string second = Page("blocked2.html", "<p>second</p>");
  client_->refuse = [](const std::string& url) { return url.find("blocked") != std::string::npos; };
  CefRefPtr<CefBrowser> browser = Open(a);
  ASSERT_TRUE(browser);
  Eval(browser, "window.marker = 1");
  browser->GetMainFrame()->ExecuteJavaScript("location.href = '" + first + "'; location.href = '" + second + "';", "", 0);
  // Both attempts end as an error: the first because it was overtaken, the second because it was
  // refused.
  ASSERT_TRUE(WaitFor([&] { return client_->errors.size() >= 2; }));
  EXPECT_EQ(2u, client_->errors.size());
  // The count covers just the second address, since timing decides whether the client is asked
  // about the first.
  EXPECT_EQ(1, std::count(client_->navigations.begin(), client_->navigations.end(), second));
  for (const auto& e : client_->errors) EXPECT_EQ(ERR_ABORTED, e.code) << e.url;
  EXPECT_EQ(std::vector<std::string>({a}), client_->loads);
  EXPECT_EQ("1", Eval(browser, "window.marker"));
  EXPECT_EQ(a, browser->GetMainFrame()->GetURL().ToString());
}

TEST_F(BrowserTest, LoadErrorIsReportedOnceWithItsCode) {
  std::string a = Page("a.html", "<p>a</p>");
  CefRefPtr<CefBrowser> browser = Open(a);
  ASSERT_TRUE(browser);
  std::string url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/app";
  browser->GetMainFrame()->LoadURL(url);
  ASSERT_TRUE(WaitFor([&] { return !client_->errors.empty(); }));
  const auto& e = client_->errors.front();
  EXPECT_EQ(ERR_CONNECTION_REFUSED, e.code);
  EXPECT_EQ("ERR_CONNECTION_REFUSED", e.text);
  EXPECT_EQ(url, e.url);
  EXPECT_TRUE(e.main_frame);
  // The network's report of the same failure is not told again.
  Eval(browser, "1");
  // Eval's round trip gives a second report time to arrive before the errors are counted.
  EXPECT_EQ(1u, client_->errors.size());
}

TEST_F(BrowserTest, ConfirmIsAnsweredBothWaysAndUnhandledDialogsDoNotHang) {
  CefRefPtr<CefBrowser> browser = Open(Page("a.html", "<p>a</p>"));
  ASSERT_TRUE(browser);
  // Answers true for 'yes?' alone, so the two confirms below take the two ways through Continue.
  client_->answer_dialog = [](cef_jsdialog_type_t type, const std::string& message) {
    return type == JSDIALOGTYPE_CONFIRM && message == "yes?";
  };
  // The page stands still inside confirm() while Eval waits; OnJSDialog runs from that wait, and
  // its answer lets the script and then Eval finish.
  EXPECT_EQ("true", Eval(browser, "confirm('yes?')"));
  EXPECT_EQ("false", Eval(browser, "confirm('no?')"));
  ASSERT_EQ(2u, client_->dialogs.size());
  EXPECT_EQ(JSDIALOGTYPE_CONFIRM, client_->dialogs[0].type);
  EXPECT_EQ("no?", client_->dialogs[1].message);

  // Left to the browser: headless, so answered at once.
  client_->answer_dialog = nullptr;
  // Without a policy OnJSDialog returns false and leaves the dialog to the browser. The three
  // results are what a dismissed prompt, confirm and alert give the page.
  EXPECT_EQ("null", Eval(browser, "prompt('name?', 'x')"));
  EXPECT_EQ("false", Eval(browser, "confirm('c')"));
  EXPECT_EQ("undefined", Eval(browser, "alert('a')"));
  // The client records a dialog before it looks at the policy, so the prompt is entry 2, after the
  // two confirms.
  EXPECT_EQ("x", client_->dialogs[2].default_prompt);
  EXPECT_EQ(JSDIALOGTYPE_PROMPT, client_->dialogs[2].type);
}

TEST_F(BrowserTest, DialogCallbackReleasedUnansweredCancels) {
  // Takes the dialog, then drops the callback on another thread without
  // an answer.
  struct Holder : public CefJSDialogHandler {
    bool OnJSDialog(CefRefPtr<CefBrowser>, const CefString&, JSDialogType, const CefString&, const CefString&,
                    CefRefPtr<CefJSDialogCallback> callback, bool&) override {
      // Returning true promises an answer through the callback, so keeping it holds the dialog
      // open.
      held = callback;
      return true;
    }
    CefRefPtr<CefJSDialogCallback> held;
    IMPLEMENT_REFCOUNTING(Holder);
  };
  CefRefPtr<Holder> holder(new Holder);
  // Sends the dialogs to the holder while the creation, load and close events are still recorded
  // by the base class.
  struct Client : public RecordingClient {
    CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() override { return handler; }
    CefRefPtr<CefJSDialogHandler> handler;
  };
  CefRefPtr<Client> c(new Client);
  c->handler = holder.get();
  CefWindowInfo w;
  // Open would use the fixture's client, so the test creates the browser itself with its own.
  ASSERT_TRUE(CefBrowserHost::CreateBrowser(w, c.get(), Page("b.html", "<p>b</p>"), CefBrowserSettings(), nullptr));
  ASSERT_TRUE(WaitFor([&] { return !c->created.empty() && !c->loads.empty(); }));
  // The page waits in confirm() until the callback goes, here on another
  // thread, unanswered.
  CefRefPtr<CefBrowser> b = c->created[0];
  std::string answer;
  bool done = false;
  Json::Value params(Json::objectValue);
  params["expression"] = "confirm('dropped')";
  params["returnByValue"] = true;
  // Sent directly instead of through Eval: Eval would wait for confirm() to return, and the code
  // that lets the callback go comes after it.
  bv_cef::BrowserProcess::Get()->FindBrowser(b->GetIdentifier())->SendCommand(
      "Runtime.evaluate", params, [&](const Json::Value& r, const std::string&) {
        // The question mark stands for a result that is not a boolean, so it cannot pass for the
        // expected false.
        answer = r["result"]["value"].isBool() ? (r["result"]["value"].asBool() ? "true" : "false") : "?";
        done = true;
      });
  // The callback has to be held before the thread drops it; otherwise there would be no open
  // dialog to cancel.
  ASSERT_TRUE(WaitFor([&] { return holder->held.get() != nullptr; }));
  std::thread releaser([&] { holder->held = nullptr; });
  // Joined before the loop turns again, so the release has happened by the time the test waits for
  // its effect.
  releaser.join();
  ASSERT_TRUE(WaitFor([&] { return done; }));
  EXPECT_EQ("false", answer);
  // CloseAll walks the fixture client's list, which lacks this browser, so the test closes it and
  // waits for the end itself.
  c->created[0]->GetHost()->CloseBrowser(true);
  ASSERT_TRUE(WaitFor([&] { return c->before_close.size() == 1; }));
}

TEST_F(BrowserTest, WindowBoundsAreSetAndRead) {
  CefRefPtr<CefBrowser> browser = Open(Page("a.html", "<p>a</p>"));
  ASSERT_TRUE(browser);
  // The handle is not there at once after the load; the bounds calls wait until the window is
  // known.
  ASSERT_TRUE(WaitFor([&] { return browser->GetHost()->GetWindowHandle() != 0; }));
  browser->GetHost()->SetWindowBounds(CefRect(40, 30, 640, 480));
  CefRefPtr<Bounds> bounds(new Bounds);
  // Setting the bounds reports nothing back, so the effect is checked by a read sent after it.
  browser->GetHost()->GetWindowBounds(bounds.get());
  ASSERT_TRUE(WaitFor([&] { return bounds->done; }));
  EXPECT_TRUE(bounds->success);
  EXPECT_EQ(CefRect(40, 30, 640, 480), bounds->rect);
}

TEST_F(BrowserTest, PopupIsReportedAsSuchAndClosesAlone) {
  CefRefPtr<CefBrowser> browser = Open(Page("a.html", "<p>a</p>"));
  ASSERT_TRUE(browser);
  // With an opener, and without one (as every link with target=_blank).
  for (const char* features : {"", "noopener"}) {
    // Counted anew in each round, because the client's lists still hold the events of the round
    // before.
    size_t created = client_->created.size();
    size_t closed = client_->before_close.size();
    // The feature string goes into the file name, giving child.html and childnoopener.html. The
    // wait on the last load can then not be met by the first round's pop-up.
    std::string child = Page(std::string("child") + features + ".html", "<p>child</p>");
    // The trailing 1 becomes the expression's value; window.open alone would yield a window
    // object, which cannot be returned by value.
    Eval(browser, "window.open('" + child + "', '_blank', '" + features + "'), 1");
    ASSERT_TRUE(WaitFor([&] { return client_->created.size() == created + 1; })) << features;
    CefRefPtr<CefBrowser> popup = client_->created.back();
    EXPECT_TRUE(popup->IsPopup()) << features;
    EXPECT_FALSE(popup->IsSame(browser)) << features;
    ASSERT_TRUE(WaitFor([&] { return !client_->loads.empty() && client_->loads.back() == child; })) << features;

    Eval(popup, "window.close()");
    ASSERT_TRUE(WaitFor([&] { return client_->before_close.size() == closed + 1; })) << features;
    EXPECT_EQ(popup->GetIdentifier(), client_->before_close.back()) << features;
    // The opener must outlive its pop-up: it still has a main frame and still runs scripts.
    EXPECT_TRUE(browser->GetMainFrame()) << features;
    EXPECT_EQ("2", Eval(browser, "1 + 1")) << features;
  }
}

TEST_F(BrowserTest, CloseSequenceTellsOnBeforeCloseOnceAndEndsTheBrowser) {
  // beforeunload must not hold the close in a browser without windows.
  CefRefPtr<CefBrowser> browser =
      Open(Page("a.html", "<script>window.onbeforeunload = function(e) { e.preventDefault(); return 'stay'; };</script>"));
  ASSERT_TRUE(browser);
  Eval(browser, "document.body.click()");  // beforeunload asks only after a user gesture
  browser->GetHost()->CloseBrowser(false);
  browser->GetHost()->CloseBrowser(false);  // a second request while closing changes nothing
  ASSERT_TRUE(WaitFor([&] { return client_->before_close.size() == 1; }));
  // One entry although CloseBrowser was called twice: the second request did not ask DoClose
  // again.
  EXPECT_EQ(std::vector<int>({browser->GetIdentifier()}), client_->do_close);
  EXPECT_FALSE(browser->GetMainFrame());
  // The last window went: the browser ends and its pipe with it.
  bv_cef::BrowserProcess* p = bv_cef::BrowserProcess::Get();
  EXPECT_TRUE(WaitFor([&] { return !p->FindBrowser(browser->GetIdentifier()); }));
  // Waited for separately, because the process ends some time after its last window.
  EXPECT_TRUE(WaitFor([&] { return !p->browser_running(); }));
  // Late calls on a closed browser: Eval finds no such browser and returns at once, and the count
  // below shows that OnBeforeClose was not repeated.
  browser->GetHost()->CloseBrowser(true);
  Eval(browser, "1");
  EXPECT_EQ(1u, client_->before_close.size());
}

TEST_F(BrowserTest, ClosingFromThePageRunsDoCloseToo) {
  CefRefPtr<CefBrowser> browser = Open(Page("a.html", "<p>a</p>"));
  ASSERT_TRUE(browser);
  // Target.closeTarget stands for the window's own close button.
  Command(browser, "Runtime.evaluate", "{\"expression\":\"1\"}");
  bv_cef::BrowserProcess* p = bv_cef::BrowserProcess::Get();
  Json::Value params(Json::objectValue);
  // The target id is the name by which DevTools knows the page. Closing through it bypasses
  // CloseBrowser, so DoClose has to be reached from the browser's side.
  params["targetId"] = p->FindBrowser(browser->GetIdentifier())->target_id();
  p->SendCommand("Target.closeTarget", params, "", nullptr);
  ASSERT_TRUE(WaitFor([&] { return client_->before_close.size() == 1; }));
  EXPECT_EQ(1u, client_->do_close.size());
}

TEST_F(BrowserTest, AFileToHttpNavigationKeepsTheWindow) {
  // file:// to http:// moves the page into another render process; its
  // session and window stay.
  bv_test_support::ScriptedPeer http([](bv_test_support::ScriptedPeer::Connection& c) {
    // The request head is read before the answer goes out. The length is taken from the body, 32
    // bytes here, so the browser knows where the page ends.
    c.readHead();
    std::string body = "<html><body>served</body></html>";
    c.send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body);
    c.close();
  });
  CefRefPtr<CefBrowser> browser = Open(Page("a.html", "<p>a</p>"));
  ASSERT_TRUE(browser);
  std::string url = "http://127.0.0.1:" + std::to_string(http.port()) + "/app";
  browser->GetMainFrame()->LoadURL(url);
  ASSERT_TRUE(WaitFor([&] { return !client_->loads.empty() && client_->loads.back() == url; }));
  EXPECT_EQ("\"served\"", Eval(browser, "document.body.textContent"));
  // Empty lists show that the change of render process was not reported to the client as a window
  // closing.
  EXPECT_TRUE(client_->do_close.empty());
  EXPECT_TRUE(client_->before_close.empty());
}

TEST_F(BrowserTest, ABrowserKilledFromOutsideClosesItsWindowsAndSaysHow) {
  CefRefPtr<CefBrowser> browser = Open(Page("a.html", "<p>a</p>"));
  ASSERT_TRUE(browser);
  bv_cef::BrowserProcess* p = bv_cef::BrowserProcess::Get();
  // Must hold before the kill below: kill() takes 0 as the caller's own process group and -1 as
  // every process it may signal.
  ASSERT_GT(p->browser_pid(), 0);
  // Redirected before the kill, so that the line written when the pipe closes lands in the file.
  StderrToFile err(dir_.file("stderr.txt"));
  kill(p->browser_pid(), SIGKILL);
  ASSERT_TRUE(WaitFor([&] { return client_->before_close.size() == 1; }));
  // Even without a close request the client gets DoClose as well as OnBeforeClose, once each.
  EXPECT_EQ(std::vector<int>({browser->GetIdentifier()}), client_->do_close);
  EXPECT_FALSE(p->browser_running());
  EXPECT_EQ(-1, p->browser_pid());
  // The line names the window, the pipe and the signal.
  EXPECT_NE(std::string::npos,
            err.text().find("bv-cef: browser " + std::to_string(browser->GetIdentifier()) +
                            " ended by the browser (its pipe closed; the browser process was killed by signal 9"))
      << err.text();
}

TEST_F(BrowserTest, SecondBrowserGetsAWindowOfItsOwn) {
  CefRefPtr<CefBrowser> first = Open(Page("a.html", "<p>a</p>"));
  CefRefPtr<CefBrowser> second = Open(Page("b.html", "<p>b</p>"));
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(second->IsPopup());
  EXPECT_NE(first->GetIdentifier(), second->GetIdentifier());
  // Each page is asked for its own text, the later one first, which shows that commands reach the
  // browser they were meant for.
  EXPECT_EQ("\"b\"", Eval(second, "document.body.textContent"));
  EXPECT_EQ("\"a\"", Eval(first, "document.body.textContent"));
}

TEST_F(BrowserTest, TasksPostedFromOtherThreadsRunOnTheUiThread) {
  std::atomic<bool> ran{false};
  std::atomic<bool> on_ui{false};
  std::thread t([&] {
    CefPostTask(TID_UI, base::Closure([&] {
      // Stored before ran, so once the wait sees ran the other flag holds its final value.
      on_ui = CefCurrentlyOn(TID_UI);
      ran = true;
    }));
  });
  // The thread does nothing but post; the task runs when WaitFor turns the UI loop, after the
  // thread has ended.
  t.join();
  EXPECT_TRUE(WaitFor([&] { return ran.load(); }));
  EXPECT_TRUE(on_ui);
}

// A plain TEST, because the fixture's SetUp requires CefInitialize to succeed and this start has
// to fail.
TEST(BrowserStartTest, MissingBrowserIsAClearErrorAtStart) {
  char name[] = "t";
  // Ends in a null pointer as a real argv does; the count of 1 passed below leaves it out.
  char* argv[] = {name, nullptr};
  CefSettings settings;
  settings.browser_executable_path = "/nonexistent/chromium";
  EXPECT_FALSE(CefInitialize(CefMainArgs(1, argv), settings, nullptr, nullptr));
  // After the failed start there is no UI loop to run a task, and the caller learns this from the
  // return value.
  EXPECT_FALSE(CefPostTask(TID_UI, base::Closure([] {})));
}

}  // namespace
}  // namespace bv_cef_test
