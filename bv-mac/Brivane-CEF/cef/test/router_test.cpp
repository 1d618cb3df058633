// Both message routers and the render side against headless chromium and
// the test helper: the page's bridge functions, queries and their answers,
// cancels, process messages, drops and a killed render process.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <list>
#include <map>

#include "include/wrapper/cef_message_router.h"
#include "src/browser/browser_process.h"
#include "test/bridge_names.h"
#include "test/browser_fixture.h"

// Tests the bridges from page script to browser-side handler and back. A page calls a bridge
// function, the query travels through the render helper to the routers in RouterClient, and one
// shared TestHandler answers, holds or declines it by its text. RouterClient also passes
// navigation, close and termination on to the routers, which is how pending queries get cancelled.
// Steps cross process borders, so tests poll with WaitFor and read the page's answers from
// window.out. The last test starts the helper alone on a socket and checks its exit codes.
extern char** environ;

namespace bv_cef_test {
namespace {

// Answers by request text: "echo:X" -> X; "persist" -> three answers;
// "hold" keeps the query open; anything else is not taken.
class TestHandler : public CefMessageRouterBrowserSide::Handler {
 public:
  // A copy of the facts at the time of the query, so a later navigation or close does not change
  // what a test compares.
  struct Seen {
    int64_t id;
    std::string request;
    bool main_frame;
    std::string frame_url;
    bool popup;
  };
  bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64_t query_id, const CefString& request,
               bool persistent, CefRefPtr<Callback> callback) override {
    std::string r = request.ToString();
    seen.push_back({query_id, r, frame->IsMain(), frame->GetURL().ToString(), browser->IsPopup()});
    // RouterClient adds its drag entries to the same list, which lets a test compare the order of
    // drags and queries.
    order.push_back("query:" + r);
    // "echo:in" is answered with "in", and "echo:" with an empty string. Text shorter than five
    // characters never matches.
    if (r.compare(0, 5, "echo:") == 0) {
      callback->Success(r.substr(5));
      return true;
    }
    // Without the persistent flag this text is declined like an unknown one. The answers p0, p1
    // and p2 go out before OnQuery returns, and the callback is kept so a test can send more.
    if (r == "persist" && persistent) {
      for (int i = 0; i < 3; ++i) callback->Success("p" + std::to_string(i));
      held[query_id] = callback;
      return true;
    }
    if (r == "hold" || r.compare(0, 5, "drop:") == 0) {
      // Entries stay after an answer or a cancel. Tests rely on this to answer too late, and
      // held.size() therefore counts the queries held so far, not those still open.
      held[query_id] = callback;
      return true;
    }
    // With no other handler registered, declining makes the router fail the query with its own
    // error.
    return false;
  }
  void OnQueryCanceled(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int64_t query_id) override {
    canceled.push_back(query_id);
  }
  std::vector<Seen> seen;
  std::vector<int64_t> canceled;
  std::vector<std::string> order;
  std::map<int64_t, CefRefPtr<Callback>> held;
};

// The recorder with one browser-side router per bridge, wired as an
// application wires them.
class RouterClient : public RecordingClient {
 public:
  RouterClient() {
    for (const char* name : kBridgeNames) {
      CefMessageRouterConfig config;
      config.js_query_function = name;
      CefRefPtr<CefMessageRouterBrowserSide> router = CefMessageRouterBrowserSide::Create(config);
      // The routers share this one handler by plain pointer, so its lists cover the queries of all
      // bridges together.
      router->AddHandler(&handler, false);
      routers.push_back(router);
    }
  }
  ~RouterClient() override {
    // The handler is a member and dies with this object, so each router has to let go of the
    // pointer first.
    for (auto& r : routers) r->RemoveHandler(&handler);
  }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override {
    // Pongs are taken here before any router sees them, and a copy is stored for the test to read
    // later.
    if (message->GetName().ToString() == "pong") {
      pongs.push_back(message->Copy());
      return true;
    }
    bool handled = false;
    // The router call comes before || so that a message handled by one router is still offered to
    // the others.
    for (auto& r : routers) handled = r->OnProcessMessageReceived(browser, source, message) || handled;
    return handled;
  }
  bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                      bool redirect) override {
    // A navigation the recorder stops ends here: the page stays, so the routers are not told and
    // its pending queries remain open.
    if (RecordingClient::OnBeforeBrowse(browser, frame, request, redirect)) return true;
    for (auto& r : routers) r->OnBeforeBrowse(browser, frame);
    return false;
  }
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override {
    RecordingClient::OnBeforeClose(browser);
    // This call is what cancels the queries still pending for the closing browser.
    for (auto& r : routers) r->OnBeforeClose(browser);
  }
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus status) override {
    RecordingClient::OnRenderProcessTerminated(browser, status);
    // Recording and cancelling happen in the same callback, so a test that has seen the
    // termination can check the cancelled queries without another wait.
    for (auto& r : routers) r->OnRenderProcessTerminated(browser);
  }
  bool OnDragEnter(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> data, DragOperationsMask mask) override {
    // Noted on entry, before the page can react to the drop with a query.
    handler.order.push_back("drag");
    return RecordingClient::OnDragEnter(browser, data, mask);
  }

  TestHandler handler;
  std::list<CefRefPtr<CefMessageRouterBrowserSide>> routers;
  std::vector<CefRefPtr<CefProcessMessage>> pongs;
};

class RouterTest : public BrowserTest {
 protected:
  void SetUp() override {
    BrowserTest::SetUp();
    // Replaces the client after the base setup and before a test opens a browser; a browser opened
    // with another client would have no routers behind its bridges.
    router_client_ = new RouterClient;
    client_ = router_client_;
  }
  void TearDown() override {
    // The base teardown runs while router_client_ still holds the client. After this method
    // handler() must not be used, as it goes through that pointer.
    BrowserTest::TearDown();
    router_client_ = nullptr;
  }
  TestHandler& handler() { return router_client_->handler; }
  // Page helpers: bridge calls that store their answers in window.out.
  std::string CallPage() {
    // ask() returns the query id that cefQueryCancel takes, and !! turns a missing persistent
    // argument into false. Answers become text such as "ok:x" or "fail:-1:reason", in order of
    // arrival. Each load starts with an empty list.
    return Page("call.html", R"(<html><body style="height:600px"><script>
      window.out = [];
      window.ask = function(bridge, request, persistent) {
        return window[bridge]({request: request, persistent: !!persistent,
          onSuccess: function(r) { window.out.push('ok:' + r); },
          onFailure: function(c, t) { window.out.push('fail:' + c + ':' + t); }});
      };
    </script></body></html>)");
  }
  CefRefPtr<RouterClient> router_client_;
};

TEST_F(RouterTest, TheSixBridgeFunctionsExistBeforeTheFirstInlineScript) {
  std::string names;
  // Builds the inside of a script array, 'a','b' and so on, with a comma before each name but the
  // first.
  for (const char* n : kBridgeNames) names += std::string(names.empty() ? "" : ",") + "'" + n + "'";
  CefRefPtr<CefBrowser> browser = Open(Page("first.html", "<html><head><script>window.seen = [" + names +
                                                              "].map(function(n) { return typeof window[n]; });"
                                                              "window.cancel = typeof window.cefQueryCancel;"
                                                              "window.binding = typeof window.__bvRouterCall;"
                                                              "</script></head></html>"));
  ASSERT_TRUE(browser);
  EXPECT_EQ("[\"function\",\"function\",\"function\",\"function\",\"function\",\"function\"]",
            Eval(browser, "window.seen"));
  EXPECT_EQ("\"function\"", Eval(browser, "window.cancel"));
  EXPECT_EQ("\"undefined\"", Eval(browser, "window.binding"));  // page scripts do not reach the binding
  // The functions cannot be replaced by the page.
  EXPECT_EQ("\"function\"", Eval(browser, "window.nativeAppBridge_IPC = 1; typeof window.nativeAppBridge_IPC"));
}

TEST_F(RouterTest, QueryIsAnsweredByTheHandlerAndCarriesItsFrame) {
  std::string url = CallPage();
  CefRefPtr<CefBrowser> browser = Open(url);
  ASSERT_TRUE(browser);
  Eval(browser, "ask('nativeAppBridge_IPC', 'echo:h\u00e9llo \\n\"quoted\"')");
  ASSERT_TRUE(WaitFor([&] { return Eval(browser, "window.out.length") == "1"; }));
  // Eval gives results as JSON. The request held a real newline and plain quotes, which therefore
  // appear escaped again here.
  EXPECT_EQ("[\"ok:h\u00e9llo \\n\\\"quoted\\\"\"]", Eval(browser, "window.out"));
  ASSERT_EQ(1u, handler().seen.size());
  EXPECT_TRUE(handler().seen[0].main_frame);
  EXPECT_EQ(url, handler().seen[0].frame_url);
  EXPECT_FALSE(handler().seen[0].popup);

  // A query from an inner frame says so.
  Eval(browser, "var f = document.createElement('iframe'); f.srcdoc = '<script>parent.inner = "
                "window.uploadManagerBridge_IPC({request: \"echo:in\", onSuccess: function(r) "
                "{ parent.out.push(\"inner:\" + r); }});</script>'; document.body.appendChild(f); 1");
  // The inner frame calls its own bridge function but pushes to parent.out, so its answer is the
  // second entry of the outer page's list.
  ASSERT_TRUE(WaitFor([&] { return Eval(browser, "window.out.length") == "2"; }));
  EXPECT_EQ("\"inner:in\"", Eval(browser, "window.out[1]"));
  ASSERT_EQ(2u, handler().seen.size());
  EXPECT_FALSE(handler().seen[1].main_frame);
}

TEST_F(RouterTest, PersistentQueryIsAnsweredSeveralTimesUntilCancelled) {
  CefRefPtr<CefBrowser> browser = Open(CallPage());
  ASSERT_TRUE(browser);
  Eval(browser, "window.pid = ask('downloadManagerBridge_IPC', 'persist', true)");
  ASSERT_TRUE(WaitFor([&] { return Eval(browser, "window.out.length") == "3"; }));
  EXPECT_EQ("[\"ok:p0\",\"ok:p1\",\"ok:p2\"]", Eval(browser, "window.out"));
  ASSERT_EQ(1u, handler().held.size());
  // A Success does not end a persistent query, so the kept callback can still reach the page after
  // the first three answers.
  handler().held.begin()->second->Success("p3");
  ASSERT_TRUE(WaitFor([&] { return Eval(browser, "window.out.length") == "4"; }));

  EXPECT_EQ("true", Eval(browser, "cefQueryCancel(window.pid)"));
  ASSERT_TRUE(WaitFor([&] { return handler().canceled.size() == 1; }));
  // The handler is told the same id it was given in OnQuery, which is what lets it find the query
  // it kept.
  EXPECT_EQ(handler().seen[0].id, handler().canceled[0]);
  handler().held.begin()->second->Success("late");  // dropped
  // The id is no longer pending after the first cancel, so a second one reports false.
  EXPECT_EQ("false", Eval(browser, "cefQueryCancel(window.pid)"));
  // Silence cannot be waited for, so a new query serves as a marker. Had "late" got through, it
  // would have been sent earlier and taken index 4 in place of "ok:after".
  Eval(browser, "ask('nativeAppBridge_IPC', 'echo:after')");
  ASSERT_TRUE(WaitFor([&] { return Eval(browser, "window.out.length") == "5"; }));
  EXPECT_EQ("\"ok:after\"", Eval(browser, "window.out[4]"));
}

TEST_F(RouterTest, CancelledQueryTellsTheHandlerAndGetsNoAnswer) {
  CefRefPtr<CefBrowser> browser = Open(CallPage());
  ASSERT_TRUE(browser);
  Eval(browser, "window.hid = ask('eventNotificationBridge_IPC', 'hold')");
  // The cancel must wait until the handler holds the query; otherwise there would be no kept
  // callback to answer too late with.
  ASSERT_TRUE(WaitFor([&] { return handler().held.size() == 1; }));
  Eval(browser, "cefQueryCancel(window.hid)");
  ASSERT_TRUE(WaitFor([&] { return handler().canceled.size() == 1; }));
  handler().held.begin()->second->Success("too late");
  handler().held.begin()->second->Failure(5, "too late");
  // Another marker query: its answer is issued after the two late ones, so finding it alone in the
  // list shows that neither arrived.
  Eval(browser, "ask('nativeAppBridge_IPC', 'echo:x')");
  ASSERT_TRUE(WaitFor([&] { return Eval(browser, "window.out.length") == "1"; }));
  EXPECT_EQ("[\"ok:x\"]", Eval(browser, "window.out"));
}

TEST_F(RouterTest, QueryNoHandlerTakesFailsWithTheRoutersOwnError) {
  CefRefPtr<CefBrowser> browser = Open(CallPage());
  ASSERT_TRUE(browser);
  Eval(browser, "ask('addressBookSearchManagerBridge_IPC', 'nobody takes this')");
  ASSERT_TRUE(WaitFor([&] { return Eval(browser, "window.out.length") == "1"; }));
  EXPECT_EQ("[\"fail:-1:The query has been canceled\"]", Eval(browser, "window.out"));
  // A handler's own failure reaches the page as given, once.
  Eval(browser, "ask('addressBookSearchManagerBridge_IPC', 'hold')");
  ASSERT_TRUE(WaitFor([&] { return handler().held.size() == 1; }));
  // The code is the same -1 the router uses for its own error, so the page can tell the two apart
  // only by the text, which has to arrive unchanged.
  handler().held.begin()->second->Failure(-1, "Failed to parse JSON");
  handler().held.begin()->second->Success("after failure");
  ASSERT_TRUE(WaitFor([&] { return Eval(browser, "window.out.length") == "2"; }));
  EXPECT_EQ("\"fail:-1:Failed to parse JSON\"", Eval(browser, "window.out[1]"));
  // Bad arguments throw in the page, as a plain function would.
  EXPECT_EQ("\"TypeError\"", Eval(browser, "try { nativeAppBridge_IPC({}); 'none' } catch (e) { e.name }"));
}

TEST_F(RouterTest, PendingQueriesAreCancelledByNavigationAndClose) {
  CefRefPtr<CefBrowser> browser = Open(CallPage());
  ASSERT_TRUE(browser);
  Eval(browser, "ask('uploadManagerBridge_IPC', 'hold')");
  ASSERT_TRUE(WaitFor([&] { return handler().held.size() == 1; }));
  // Loading another page goes through OnBeforeBrowse, where the routers drop what the old page had
  // pending.
  browser->GetMainFrame()->LoadURL(Page("other.html", "<p>other</p>"));
  ASSERT_TRUE(WaitFor([&] { return handler().canceled.size() == 1; }));

  CefRefPtr<CefBrowser> second = Open(CallPage());
  ASSERT_TRUE(second);
  Eval(second, "ask('uploadManagerBridge_IPC', 'hold')");
  // The first query's entry is still in the map, so the second one brings the size to two although
  // just one query is open.
  ASSERT_TRUE(WaitFor([&] { return handler().held.size() == 2; }));
  second->GetHost()->CloseBrowser(true);
  ASSERT_TRUE(WaitFor([&] { return handler().canceled.size() == 2; }));
  // With neither a browser nor a handler named, the count covers all of a router's pending
  // queries, so zero means nothing was left behind.
  for (auto& r : router_client_->routers) EXPECT_EQ(0, r->GetPendingCount(nullptr, nullptr));
}

TEST_F(RouterTest, QueryFromAContextWithoutBridgesFailsAtOnce) {
  // The word "unbound" in the address makes the helper skip its routers for this context. The
  // bridge function can still be called, and the page gets a failure instead of waiting for an
  // answer that cannot come.
  std::string page = Page("unbound.html", R"(<html><body><script>
      window.out = [];
      nativeAppBridge_IPC({request: 'echo:x',
        onSuccess: function(r) { window.out.push('ok:' + r); },
        onFailure: function(c, t) { window.out.push('fail:' + c + ':' + t); }});
    </script></body></html>)");
  CefRefPtr<CefBrowser> browser = Open(page);
  ASSERT_TRUE(browser);
  ASSERT_TRUE(WaitFor([&] { return Eval(browser, "window.out.length") == "1"; }));
  EXPECT_EQ("[\"fail:-1:The query has been canceled\"]", Eval(browser, "window.out"));
  // The failure came without the handler being asked, so the query was ended before it reached
  // OnQuery.
  EXPECT_TRUE(handler().seen.empty());
}

TEST_F(RouterTest, ProcessMessagesTravelBothWays) {
  CefRefPtr<CefBrowser> browser = Open(CallPage());
  ASSERT_TRUE(browser);
  CefRefPtr<CefProcessMessage> ping = CefProcessMessage::Create("ping");
  // The text has bytes outside ASCII, and the helper sends it back as received, so one comparison
  // checks the encoding in both directions.
  ping->GetArgumentList()->SetString(0, "payload \xE2\x82\xAC");
  EXPECT_TRUE(browser->SendProcessMessage(PID_RENDERER, ping));
  ASSERT_TRUE(WaitFor([&] { return router_client_->pongs.size() == 1; }));
  CefRefPtr<CefListValue> args = router_client_->pongs[0]->GetArgumentList();
  EXPECT_EQ("payload \xE2\x82\xAC", args->GetString(0).ToString());
  EXPECT_EQ(browser->GetIdentifier(), args->GetInt(1));
  EXPECT_FALSE(args->GetBool(2));
}

TEST_F(RouterTest, PopupGetsBridgesAndItsQueriesSaySo) {
  std::string child = Page("child.html", "<script>window.uploadManagerBridge_IPC({request: 'echo:from popup'});"
                                         "</script>");
  CefRefPtr<CefBrowser> browser = Open(CallPage());
  ASSERT_TRUE(browser);
  // The trailing 1 makes the script's result a plain number, not the new window object.
  Eval(browser, "window.open('" + child + "'), 1");
  // The child passes no onSuccess or onFailure, so the test waits for the handler to see the query
  // and not for an answer in a page.
  ASSERT_TRUE(WaitFor([&] { return handler().seen.size() == 1; }));
  EXPECT_TRUE(handler().seen[0].popup);
  EXPECT_EQ(child, handler().seen[0].frame_url);
}

TEST_F(RouterTest, DroppedFilesArriveWithRealPathsBeforeThePageAsksForThem) {
  std::string a = dir_.file("one.txt");
  std::string b = dir_.file("two words.txt");
  bv_test_support::writeFile(a, "1");
  bv_test_support::writeFile(b, "2");
  CefRefPtr<CefBrowser> browser = Open(Page("drop.html", R"(<html><body style="margin:0;height:600px"><script>
    document.addEventListener('dragover', function(e) { e.preventDefault(); });
    document.addEventListener('drop', function(e) {
      e.preventDefault();
      window.fileHandleChooserBridge_IPC({request: 'drop:' + e.dataTransfer.files.length});
    });
  </script></body></html>)"));
  ASSERT_TRUE(browser);
  // The paths go into the JSON text unescaped, so file names used here must not contain quotes or
  // backslashes. The space in the second name needs no escape.
  std::string data = "{\"items\":[],\"files\":[\"" + a + "\",\"" + b + "\"],\"dragOperationsMask\":1}";
  // The order matters: entering triggers OnDragEnter, and the page must accept the dragover with
  // preventDefault, or no drop event would follow.
  for (const char* type : {"dragEnter", "dragOver", "drop"}) {
    Command(browser, "Input.dispatchDragEvent",
            std::string("{\"type\":\"") + type + "\",\"x\":20,\"y\":20,\"data\":" + data + "}");
  }
  // The query is the last step of the chain, so once it is seen the drag has been recorded too.
  // Its text "drop:2" carries the number of files the page received.
  ASSERT_TRUE(WaitFor([&] { return handler().seen.size() == 1; }));
  ASSERT_EQ(1u, router_client_->drops.size());
  EXPECT_EQ(std::vector<std::string>({a, b}), router_client_->drops[0]);
  EXPECT_EQ(std::vector<std::string>({"drag", "query:drop:2"}), handler().order);
}

TEST_F(RouterTest, KilledRenderProcessIsReportedAndItsQueriesCancelled) {
  CefRefPtr<CefBrowser> browser = Open(CallPage());
  ASSERT_TRUE(browser);
  Eval(browser, "ask('uploadManagerBridge_IPC', 'hold')");
  ASSERT_TRUE(WaitFor([&] { return handler().held.size() == 1; }));
  pid_t helper = bv_cef::BrowserProcess::Get()->FindBrowser(browser->GetIdentifier())->render_pid();
  // This has to stop the test, because kill() with zero or a negative number signals a whole group
  // of processes.
  ASSERT_GT(helper, 0);
  kill(helper, SIGKILL);
  ASSERT_TRUE(WaitFor([&] { return router_client_->terminated.size() == 1; }));
  EXPECT_EQ(TS_PROCESS_WAS_KILLED, router_client_->terminated[0].second);
  EXPECT_EQ(1u, handler().canceled.size());
  // The browser itself goes on, and the page's later queries are answered.
  EXPECT_EQ("2", Eval(browser, "1 + 1"));
  Eval(browser, "ask('nativeAppBridge_IPC', 'echo:after')");
  ASSERT_TRUE(WaitFor([&] { return Eval(browser, "window.out.length") == "1"; }));
  EXPECT_EQ("[\"fail:-1:The query has been canceled\"]", Eval(browser, "window.out"));
  // The later query got the router's failure and not an echo; the one entry here is the "hold"
  // from before the kill.
  EXPECT_EQ(1u, handler().seen.size());
}

TEST_F(RouterTest, ForgedBridgeCallsAreDroppedAndTheHelperGoesOn) {
  CefRefPtr<CefBrowser> browser = Open(CallPage());
  ASSERT_TRUE(browser);
  // The page replaces JSON.stringify, so the bridge sends what it likes.
  Eval(browser, R"(var forged = [
      '{"k":"q","f":"nativeAppBridge_IPC","id":7,"r":"echo:p","p":"yes"}',
      '{"k":"q","f":"nativeAppBridge_IPC","id":"8","r":"x","p":false}',
      '{"k":5,"f":"nativeAppBridge_IPC","id":9}',
      '{"k":"c","f":"nativeAppBridge_IPC","id":1e30}',
      '[1,2]', '"text"', '{"f":{"a":1}}'];
    var realStringify = JSON.stringify;
    forged.forEach(function(text) {
      JSON.stringify = function() { return text; };
      try { nativeAppBridge_IPC({request: 'x'}); } finally { JSON.stringify = realStringify; }
    });
    1)");
  // An honest query after the forged texts shows that the bridge still works. It depends on the
  // finally block above having put the real JSON.stringify back.
  Eval(browser, "ask('nativeAppBridge_IPC', 'echo:after')");
  ASSERT_TRUE(WaitFor([&] { return Eval(browser, "window.out.length") == "1"; }));
  EXPECT_EQ("[\"ok:after\"]", Eval(browser, "window.out"));
  EXPECT_TRUE(router_client_->terminated.empty());
}

// The helper alone, on a socket of the test's own.
int RunHelper(const std::vector<std::string>& args, const std::vector<std::string>& messages) {
  // Returns the helper's exit status, 0 to 255. The harness's own failures are negative so they
  // cannot be mistaken for one: -100 for no socket pair, -101 for no spawn, -102 for an end other
  // than a normal exit, and -103 for a helper still running after the wait.
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return -100;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The number must match the --bv-ipc-fd=3 argument. The copy loses close-on-exec, while both
  // original descriptors keep it.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> all = {BV_CEF_TEST_HELPER};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into the strings of all, so that vector must stay unchanged until the
  // spawn.
  for (auto& a : all) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return -101;
  posix_spawn_file_actions_destroy(&actions);
  // Only the helper may hold its end from now on. If it exits without a word, the read below then
  // returns instead of blocking.
  close(fds[1]);
  for (const std::string& m : messages) {
    uint32_t n = static_cast<uint32_t>(m.size());
    // Each message is preceded by its length in four bytes, highest first: a body of 300 bytes is
    // announced as 0, 0, 1, 44.
    unsigned char head[4] = {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                             static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
    (void)!write(fds[0], head, 4);
    (void)!write(fds[0], m.data(), m.size());
  }
  // The helper's ready report comes first; then this end closes.
  char buf[4096];
  (void)!read(fds[0], buf, sizeof buf);
  // The helper takes this as the end of its connection, which is what lets a healthy one leave its
  // loop and exit.
  close(fds[0]);
  int status = 0;
  // 500 rounds of 10 milliseconds give the helper about five seconds. waitpid with WNOHANG returns
  // at once, and yields the pid only when the helper has ended.
  for (int i = 0; i < 500; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -102;
    usleep(10000);
  }
  // A helper that hangs is killed and reaped, so it does not outlive the test.
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -103;
}

TEST(RenderHelperTest, ExitCodes) {
  // The socket's end ends CefExecuteProcess with 0.
  const std::vector<std::string> renderer = {"--type=renderer", "--bv-ipc-fd=3"};
  EXPECT_EQ(0, RunHelper(renderer, {"{\"t\":\"browser\",\"id\":1,\"popup\":false}"}));
  // Members of the wrong type are read as absent.
  EXPECT_EQ(0, RunHelper(renderer, {"{\"t\":\"browser\",\"id\":1,\"popup\":\"yes\"}",
                                    "{\"t\":\"context\",\"ctx\":1,\"op\":5}"}));
  // A malformed message is a broken peer, and so is one of the wrong shape.
  EXPECT_EQ(1, RunHelper(renderer, {"{not json"}));
  EXPECT_EQ(1, RunHelper(renderer, {"{\"t\":\"browser\",\"id\":1,\"popup\":false}",
                                    "{\"t\":\"context\",\"ctx\":1,\"op\":\"created\",\"frame\":\"x\"}"}));
  // Without a process type it is not a child process at all: -1.
  EXPECT_EQ(255, RunHelper({}, {}));
  // Here a process type is given, but it is not a renderer and no socket is named; the helper ends
  // with 1, distinct from the case with no type.
  EXPECT_EQ(1, RunHelper({"--type=gpu-process"}, {}));
}

}  // namespace
}  // namespace bv_cef_test
