/*
 * Drives the client handler with fake browsers and frames, so page permission, closing, start-up
 * and message routing can be checked without a real page. The fixture starts CEF, builds the
 * handler from settings in a temporary directory, and tests turn the UI loop themselves where
 * posted work has to run. Fakes record the scripts, loads and close requests the handler makes;
 * probes put into the two process-wide registries record what it tells bridges and message
 * handlers. The tests play the browser's part by calling OnAfterCreated, DoClose and OnBeforeClose
 * in that order. Registries and the initial-files container outlive a test, so the fixture empties
 * them.
 */
#include "app/BvCefHandler.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "app/BrivaneAppDelegate.h"
#include "bridge/CQueryHandlersRegistry.h"
#include "bridge/IAppLifecycleEventsHandler.h"
#include "bridge/IQueryHandler.h"
#include "bridges/messages/CMessageHandlerRegistry.h"
#include "bridges/InitialFilesContainer.h"
#include "bv-test-support/TempDir.h"
#include "bv-transfers/CDownloadManager.h"
#include "bv-transfers/CUploadManager.h"
#include "include/cef_app.h"
#include "platform/IPlatformInit.h"
#include "settings/AppGlobalSettings.h"
#include "settings/CAppBundleInfoMac.h"
#include "settings/LocalSettings.h"
#include "testing/AppTestSupport.h"

namespace brivane {
namespace {

class FakeBrowser;

// Keeps the scripts and URLs it is given, in call order, and runs or loads nothing. GetURL goes on
// returning the URL from construction even after a load, so tests read loads to learn which page
// would be shown.
class FakeFrame : public CefFrame {
 public:
  FakeFrame(bool main, const std::string& url) : main_(main), url_(url) {}
  bool IsValid() override { return true; }
  bool IsMain() override { return main_; }
  CefString GetName() override { return CefString(); }
  int64_t GetIdentifier() override { return main_ ? 1 : 2; }
  CefRefPtr<CefFrame> GetParent() override { return nullptr; }
  CefString GetURL() override { return url_; }
  CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }
  void ExecuteJavaScript(const CefString& code, const CefString&, int) override { scripts.push_back(code.ToString()); }
  void LoadURL(const CefString& url) override { loads.push_back(url.ToString()); }
  // Goes into the same list as LoadURL, so a test need not know which of the two calls the handler
  // uses.
  void LoadRequest(CefRefPtr<CefRequest> request) override { loads.push_back(request->GetURL().ToString()); }

  std::vector<std::string> scripts;
  std::vector<std::string> loads;

 private:
  bool main_;
  std::string url_;
  IMPLEMENT_REFCOUNTING(FakeFrame);
};

// Records the force flag of each close request and closes nothing. A test reports the close to the
// handler itself, or leaves it unreported to let the watchdog act.
class FakeHost : public CefBrowserHost {
 public:
  CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }
  void CloseBrowser(bool force) override { closes.push_back(force); }
  CefWindowHandle GetWindowHandle() override { return 1; }
  CefRefPtr<CefClient> GetClient() override { return nullptr; }
  void SetFocus(bool) override {}
  void SetWindowBounds(const CefRect&) override {}
  // Answers before returning, so a caller that waits for the callback is not left pending.
  void GetWindowBounds(CefRefPtr<CefWindowBoundsCallback> callback) override {
    callback->OnWindowBounds(false, CefRect());
  }
  std::vector<bool> closes;
  IMPLEMENT_REFCOUNTING(FakeHost);
};

class FakeBrowser : public CefBrowser {
 public:
  FakeBrowser(int id, bool popup, const std::string& url)
      : id_(id), popup_(popup), frame_(new FakeFrame(true, url)), host_(new FakeHost) {}
  CefRefPtr<CefBrowserHost> GetHost() override { return host_.get(); }
  bool CanGoBack() override { return false; }
  bool CanGoForward() override { return false; }
  void GoBack() override {}
  void GoForward() override {}
  void Reload() override {}
  void StopLoad() override {}
  int GetIdentifier() override { return id_; }
  // Compares ids, not objects: two fakes with the same id would count as one browser, so browsers
  // used together in a test need different ids.
  bool IsSame(CefRefPtr<CefBrowser> that) override { return that && that->GetIdentifier() == id_; }
  bool IsPopup() override { return popup_; }
  bool HasDocument() override { return true; }
  CefRefPtr<CefFrame> GetMainFrame() override { return frame_.get(); }
  CefRefPtr<CefFrame> GetFrame(int64_t) override { return frame_.get(); }
  size_t GetFrameCount() override { return 1; }
  // The id FakeFrame reports for a main frame, the one kind of frame this browser holds.
  void GetFrameIdentifiers(std::vector<int64_t>& ids) override { ids.push_back(1); }
  bool SendProcessMessage(CefProcessId, CefRefPtr<CefProcessMessage>) override { return false; }

  // Typed access to the recorded calls; the references are good for as long as this browser lives.
  FakeFrame& frame() { return *frame_; }
  FakeHost& host() { return *host_; }

 private:
  int id_;
  bool popup_;
  CefRefPtr<FakeFrame> frame_;
  CefRefPtr<FakeHost> host_;
  IMPLEMENT_REFCOUNTING(FakeBrowser);
};

class NoPlatformInit : public IPlatformInit {
 public:
  void init() override {}
};

// A bridge that only counts the life-cycle notices it hears.
class LifecycleProbe : public IQueryHandler, public IAppLifecycleEventsHandler {
 public:
  void setContext(const HandlerContext&) override {}
  Poco::Any getInterface(int id) override {
    // The cast matters because Poco::Any remembers the exact type stored. A plain "this" would be
    // kept as a LifecycleProbe pointer, and extracting the interface pointer from it would fail.
    if (id == kAppLifecycleEventsInterface) return static_cast<IAppLifecycleEventsHandler*>(this);
    return Poco::Any();
  }
  void onAppStartup() override { ++startups; }
  void onAppShutdown() override { ++shutdowns; }
  int startups = 0;
  int shutdowns = 0;
};

// A message handler that notes what the client handler does with it, and
// whether the bridges were gone when it was told to let go.
class MessageProbe : public messages::IMessageHandler {
 public:
  bool onProcessMessageReceived(CefRefPtr<CefProcessMessage> message) override {
    ++offered;
    // Claims a single message name, so a test can see both answers come back through the handler.
    return message->GetName().ToString() == "probe-event";
  }
  void setContext(const HandlerContext& context) override {
    ++contexts;
    hadManagers = context.uploadManager && context.downloadManager;
  }
  void detach() override {
    ++detaches;
    // Sampled during the call, because once closing is over both registries are empty and the
    // order can no longer be told.
    bridgesGoneAtDetach = CQueryHandlersRegistry::getInstance()->getHandlers().empty();
  }
  int offered = 0;
  int contexts = 0;
  int detaches = 0;
  bool hadManagers = false;
  bool bridgesGoneAtDetach = false;
  IMPLEMENT_REFCOUNTING(MessageProbe);
};

// A bridge that keeps the context it is given.
class ContextProbe : public IQueryHandler {
 public:
  void setContext(const HandlerContext& c) override { context = c; }
  Poco::Any getInterface(int) override { return Poco::Any(); }
  HandlerContext context;
};

const char kAppUrl[] = "https://app.example.com/app";

// Puts CEF start and shut-down around each test and holds what the handler is made from. Tests
// that need other hooks change hooks_ before they call make().
class BvCefHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stream is a temporary, closed at the end of this statement, so the file is complete when
    // the next line reads it.
    std::ofstream(dir_.file("Info.json")) << "{\"AppBaseUrl\": \"https://app.example.com/\", \"AppPath\": \"/app\"}";
    Poco::SharedPtr<IAppBundleInfo> info(new CAppBundleInfoMac(dir_.file("Info.json")));
    global_ = new AppGlobalSettings(info, dir_.file("brivane"), {});
    local_ = new LocalSettings(dir_.file("bv_settings.json"));
    // Static, because CefMainArgs keeps the pointer to the argument array and not a copy of it.
    static char name[] = "brivane_app_test";
    static char* argv[] = {name, nullptr};
    // On failure googletest skips the test body but still runs TearDown, which therefore has to
    // cope with a null handler_.
    ASSERT_TRUE(CefInitialize(CefMainArgs(1, argv), CefSettings(), nullptr, nullptr));
    hooks_.makePlatformInit = [] { return new NoPlatformInit; };
    // Keeps the text in place of a dialog, which would stop an unattended run.
    hooks_.showAlert = [this](const std::string& m) { alerts_.push_back(m); };
    // The result is dropped on purpose: taking the files empties the container, so none left by
    // earlier code reach this test.
    getInitialFilesContainer().takeFiles();
  }
  // The order counts: CEF objects have to be released before CefShutdown, so the handler and the
  // registries' contents go first. Bridges are cleared ahead of message handlers, as
  // clearMessageHandlers asks of its caller.
  void TearDown() override {
    handler_ = nullptr;
    CQueryHandlersRegistry::getInstance()->clear();
    messages::CMessageHandlerRegistry::getInstance()->clear();
    getInitialFilesContainer().takeFiles();
    CefShutdown();
  }
  // The fixture keeps a reference too, so the handler lives until TearDown even when the test's
  // own pointer is gone. A test that wants it destroyed has to clear both.
  CefRefPtr<BvCefHandler> make() {
    handler_ = new BvCefHandler(global_, local_, hooks_);
    return handler_;
  }
  // Turns the UI loop until done() (bounded).
  bool turnUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    // Counts the sleeps alone, not the time spent in loop work, so the real wait can be longer.
    // The default of 10000 means at most 2000 rounds of 5 ms, and done() is asked once more after
    // the last.
    for (int waited = 0; waited < timeoutMs; waited += 5) {
      if (done()) return true;
      CefDoMessageLoopWork();
      usleep(5000);
    }
    return done();
  }

  bv_test_support::TempDir dir_{"bv-handler"};
  testing_support::ScopedEnv home_{"HOME", dir_.path().c_str()};
  Poco::SharedPtr<AppGlobalSettings> global_;
  Poco::SharedPtr<LocalSettings> local_;
  BvCefHandlerHooks hooks_;
  std::vector<std::string> alerts_;
  CefRefPtr<BvCefHandler> handler_;
};

TEST_F(BvCefHandlerTest, BridgeQueriesAreAnsweredOnlyForTheApplicationsOwnPage) {
  CefRefPtr<BvCefHandler> h = make();
  CefRefPtr<FakeBrowser> main(new FakeBrowser(1, false, kAppUrl));
  h->OnAfterCreated(main.get());
  CefRefPtr<FakeBrowser> popup(new FakeBrowser(2, true, kAppUrl));
  h->OnAfterCreated(popup.get());
  // Never announced through OnAfterCreated, so the right URL is all it shares with the main
  // browser.
  CefRefPtr<FakeBrowser> stranger(new FakeBrowser(3, false, kAppUrl));

  struct Case {
    CefRefPtr<CefBrowser> browser;
    bool mainFrame;
    std::string url;
    bool answered;
  } cases[] = {
      {main.get(), true, std::string(kAppUrl) + "/message/new", true},
      {main.get(), false, kAppUrl, false},                             // a sub-frame
      {main.get(), true, "https://app.example.com/other", false},      // same site, not the app
      {main.get(), true, "https://app.example.com.evil.example/app", false},
      {main.get(), true, "http://app.example.com/app", false},
      {popup.get(), true, kAppUrl, false},
      {stranger.get(), true, kAppUrl, false},                          // not the main browser
      {main.get(), true, "", false},
  };
  for (const Case& c : cases) {
    // A frame separate from the browser's own, whose URL stays kAppUrl, so the answer has to come
    // from the frame passed in.
    CefRefPtr<FakeFrame> frame(new FakeFrame(c.mainFrame, c.url));
    EXPECT_EQ(c.answered, h->mayAnswerQuery(c.browser, frame.get())) << c.url << " main=" << c.mainFrame;
  }
  h->OnBeforeClose(main.get());
}

TEST_F(BvCefHandlerTest, TheBridgesPageRuleIsTheNavigationRule) {
  ContextProbe* probe = new ContextProbe;
  // Registered ahead of OnAfterCreated, so the probe is already there when the handler gives the
  // bridges their context.
  CQueryHandlersRegistry::getInstance()->registerHandler("probe", probe);
  CefRefPtr<BvCefHandler> h = make();
  CefRefPtr<FakeBrowser> main(new FakeBrowser(1, false, kAppUrl));
  h->OnAfterCreated(main.get());
  // Refers into the probe, which has to live until the last call below.
  const auto& mayUse = probe->context.pageMayUseBridges;
  // Fatal, because calling an empty std::function would throw.
  ASSERT_TRUE(static_cast<bool>(mayUse));
  EXPECT_TRUE(mayUse("https://app.example.com/app/x"));
  EXPECT_FALSE(mayUse("https://app.example.com/other"));
  EXPECT_FALSE(mayUse("https://evil.example/app"));
}

TEST_F(BvCefHandlerTest, WatchdogRunsTheClosingStepsOnceAndALateNoticeChangesNothing) {
  // Short against the 10 seconds turnUntil allows below, so a slow machine does not fail the test.
  hooks_.closeTimeoutMs = 50;
  CefRefPtr<BvCefHandler> h = make();
  CefRefPtr<FakeBrowser> main(new FakeBrowser(1, false, kAppUrl));
  h->OnAfterCreated(main.get());
  ASSERT_FALSE(CQueryHandlersRegistry::getInstance()->getHandlers().empty());

  BrivaneAppDelegate::tryToTerminateApplication();
  // The braces make a list of one element, false: exactly one close request, and not a forced one.
  EXPECT_EQ(std::vector<bool>{false}, main->host().closes);
  // False lets CEF go on with its normal close.
  EXPECT_FALSE(h->DoClose(main.get()));
  EXPECT_TRUE(h->isClosing());
  // A second quit while closing changes nothing.
  BrivaneAppDelegate::tryToTerminateApplication();
  EXPECT_EQ(1u, main->host().closes.size());

  // The browser never reports the close: the watchdog runs the steps.
  ASSERT_TRUE(turnUntil([&] { return !h->hasBrowser(); }));
  EXPECT_TRUE(CQueryHandlersRegistry::getInstance()->getHandlers().empty());

  // The real notice comes late (the browser's shut-down): nothing again.
  LifecycleProbe* probe = new LifecycleProbe;
  // Added after the registry was emptied. A second run of the closing steps would show up twice
  // over, as a shut-down notice and as an empty registry.
  CQueryHandlersRegistry::getInstance()->registerHandler("probe", probe);
  h->OnBeforeClose(main.get());
  EXPECT_EQ(0, probe->shutdowns);
  EXPECT_FALSE(CQueryHandlersRegistry::getInstance()->getHandlers().empty());
}

TEST_F(BvCefHandlerTest, ACloseReportedInTimeLeavesTheWatchdogNothingToDo) {
  hooks_.closeTimeoutMs = 50;
  CefRefPtr<BvCefHandler> h = make();
  CefRefPtr<FakeBrowser> main(new FakeBrowser(1, false, kAppUrl));
  CefRefPtr<FakeBrowser> popup(new FakeBrowser(2, true, kAppUrl));
  h->OnAfterCreated(main.get());
  h->OnAfterCreated(popup.get());
  // Closing the pop-up leaves the application as it was.
  EXPECT_FALSE(h->DoClose(popup.get()));
  h->OnBeforeClose(popup.get());
  EXPECT_TRUE(h->hasBrowser());
  EXPECT_FALSE(CQueryHandlersRegistry::getInstance()->getHandlers().empty());

  EXPECT_FALSE(h->DoClose(main.get()));
  h->OnBeforeClose(main.get());
  EXPECT_FALSE(h->hasBrowser());
  // Stands in the emptied registry to catch a watchdog that runs the closing steps again.
  LifecycleProbe* probe = new LifecycleProbe;
  CQueryHandlersRegistry::getInstance()->registerHandler("probe", probe);
  // Past the watchdog's time, with the loop turning: it finds nothing to do.
  bool waited = turnUntil([] { return false; }, 200);
  EXPECT_FALSE(waited);
  EXPECT_EQ(0, probe->shutdowns);
}

TEST_F(BvCefHandlerTest, MessageHandlersGetTheManagersSeeMessagesFirstAndGoAfterTheBridges) {
  // The test's own reference keeps the counters readable after the registry has dropped the probe.
  CefRefPtr<MessageProbe> probe(new MessageProbe);
  messages::CMessageHandlerRegistry* registry = messages::CMessageHandlerRegistry::getInstance();
  registry->addHandler(probe.get());
  CefRefPtr<BvCefHandler> h = make();
  CefRefPtr<FakeBrowser> main(new FakeBrowser(1, false, kAppUrl));
  h->OnAfterCreated(main.get());
  // The probe, then the upload and the download event handlers.
  EXPECT_EQ(3u, registry->getHandlers().size());
  EXPECT_EQ(1, probe->contexts);
  EXPECT_TRUE(probe->hadManagers);

  EXPECT_TRUE(h->OnProcessMessageReceived(main.get(), PID_RENDERER, CefProcessMessage::Create("probe-event")));
  // A message the probe does not claim is still offered to it, hence the count of 2 for one
  // accepted message.
  EXPECT_FALSE(h->OnProcessMessageReceived(main.get(), PID_RENDERER, CefProcessMessage::Create("other")));
  EXPECT_EQ(2, probe->offered);

  EXPECT_FALSE(h->DoClose(main.get()));
  h->OnBeforeClose(main.get());
  EXPECT_EQ(1, probe->detaches);
  // True only if the query registry was already empty when detach ran.
  EXPECT_TRUE(probe->bridgesGoneAtDetach);
  EXPECT_TRUE(registry->getHandlers().empty());
  // Refused once closing.
  EXPECT_FALSE(h->OnProcessMessageReceived(main.get(), PID_RENDERER, CefProcessMessage::Create("probe-event")));
  EXPECT_EQ(2, probe->offered);
}

TEST_F(BvCefHandlerTest, AManagerThatCannotStartShowsTheErrorPageAndTellsTheUser) {
  // The return type is spelled out because a lambda that only throws would be deduced to return
  // void, which does not fit the hook.
  hooks_.makeUploadManager = []() -> Poco::SharedPtr<bv_transfers::CUploadManager> {
    throw std::runtime_error("unable to open database file");
  };
  CefRefPtr<BvCefHandler> h = make();
  CefRefPtr<FakeBrowser> main(new FakeBrowser(1, false, kAppUrl));
  h->OnAfterCreated(main.get());
  // Fatal, since the next line indexes the first alert; the same goes for the check on loads
  // before back().
  ASSERT_EQ(1u, alerts_.size());
  EXPECT_NE(std::string::npos, alerts_[0].find("unable to open database file"));
  ASSERT_FALSE(main->frame().loads.empty());
  const std::string& shown = main->frame().loads.back();
  EXPECT_NE(std::string::npos, shown.find("error.html#startup")) << shown;
  EXPECT_FALSE(BvCefHandler::startupFailure().empty());
  // The application is never loaded; the user can still quit.
  EXPECT_FALSE(turnUntil([&] { return main->frame().loads.size() > 1; }, 800));
  h->CloseAllBrowsers(false);
  EXPECT_EQ(std::vector<bool>{false}, main->host().closes);
  h->OnBeforeClose(main.get());
  EXPECT_FALSE(h->hasBrowser());
}

TEST_F(BvCefHandlerTest, AQuitWithoutAnyBrowserEndsTheLoopAtOnce) {
  CefRefPtr<BvCefHandler> h = make();
  BrivaneAppDelegate::tryToTerminateApplication();
  EXPECT_TRUE(h->isClosing());
  CefRunMessageLoop();  // returns at once: the quit came first
  // Both references have to go before the handler is destroyed and getInstance() gives null.
  handler_ = nullptr;
  h = nullptr;
  ASSERT_EQ(nullptr, BvCefHandler::getInstance());
  // Now there is no handler to pass the quit to, and it must still end the loop. If it did not,
  // the next line would hang and not report a failure.
  BrivaneAppDelegate::tryToTerminateApplication();
  CefRunMessageLoop();
}

TEST_F(BvCefHandlerTest, StartUpRunsDeferredNavigationsAndHandsEarlyFilesOverOnce) {
  std::string file = dir_.file("early.txt");
  std::ofstream(file) << "x";
  CefRefPtr<BvCefHandler> h = make();
  CefRefPtr<FakeBrowser> main(new FakeBrowser(1, false, kAppUrl));
  h->OnAfterCreated(main.get());
  // Asks for two things at once, a navigation to the new message page and a hand-over of the file.
  // Both have to wait, as the page has not reported ready.
  BrivaneAppDelegate::handleServiceSend({file});
  EXPECT_TRUE(main->frame().scripts.empty());

  h->onStartup();
  // A repeated ready notice must not navigate or hand over the file again, so both counts below
  // stay at 1.
  h->onStartup();
  int navigations = 0, drops = 0;
  for (const std::string& s : main->frame().scripts) {
    // Compared whole, while the drop script is matched by its call name because its arguments
    // depend on the file.
    if (s == "Backbone.history.navigate('/message/new', { trigger: true });") ++navigations;
    if (s.find("_fileHandleChooser_handleDropFiles(") != std::string::npos) ++drops;
  }
  EXPECT_EQ(1, navigations);
  EXPECT_EQ(1, drops);
  // Once ready, a hand-over goes straight to the page.
  BrivaneAppDelegate::openFiles({file});
  drops = 0;
  // Counts from the start of the list, so the first hand-over is included: 1 from start-up and 1
  // from openFiles make 2.
  for (const std::string& s : main->frame().scripts) drops += s.find("_fileHandleChooser_handleDropFiles(") != std::string::npos;
  EXPECT_EQ(2, drops);
  h->OnBeforeClose(main.get());
}

}  // namespace
}  // namespace brivane
