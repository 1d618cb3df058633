/*
 * These tests send queries to a CQueryHandlerNativeApp as the page would and compare the reply
 * text, the calls that reach the fakes and the log lines. The platform, the sleep counter and the
 * life cycle callback are replaced by recorders, so nothing touches the real desktop or the
 * process-wide counter. Most tests use the fixture's own bridge. The last two put bridges into the
 * process-wide handler registry instead, and empty it again before they end, because those bridges
 * refer to objects that die with the test.
 */
#include "bridges/CQueryHandlerNativeApp.h"

#include <memory>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "BridgeTestSupport.h"
#include "bridge/CQueryHandlersRegistry.h"
#include "bridge/IWebAppLifeCycleCallback.h"
#include "bridge/QueryHandlerNames.h"

namespace brivane {
namespace {

using bridges_test::Answer;
using bridges_test::FakePlatform;
using bridges_test::object;
using bridges_test::query;
using testing_support::ScopedAppLog;

// Keeps its own level, so a test can preset it and read it back. Stopping at 0 hides a surplus
// decrement when the level is already 0, which is why the sleep hold test starts at 5.
class CountingSleepCounter : public SleepHoldCounter {
 public:
  void increment() override { ++count; }
  void decrement() override {
    if (count > 0) --count;  // the real counter stops at 0 too
    ++decrements;
  }
  int count = 0;
  int decrements = 0;
};

// CEF's reference counting macro makes the recorder usable through a CefRefPtr. It counts calls
// rather than setting a flag, so a repeated report shows as 2.
class RecordingLifeCycle : public IWebAppLifeCycleCallback {
 public:
  void onStartup() override { ++startups; }
  void onShutdown() override { ++shutdowns; }
  int startups = 0, shutdowns = 0;
  IMPLEMENT_REFCOUNTING(RecordingLifeCycle);
};

// The member order matters: members are destroyed in reverse, so the bridge goes first, while the
// platform and the counter it refers to still exist, and the log still captures whatever its
// destructor writes.
class NativeAppBridge : public ::testing::Test {
 protected:
  ScopedAppLog log;
  FakePlatform platform;
  CountingSleepCounter sleep;
  std::unique_ptr<CQueryHandlerNativeApp> bridge{new CQueryHandlerNativeApp(platform, sleep)};
};

// The reply is compared as one string, so a method added, dropped or renamed fails here, and so
// does a change of the alphabetical order.
TEST_F(NativeAppBridge, SupportedMethodsInTableOrder) {
  EXPECT_EQ(
      "[\"copyToClipboard\",\"onAppExit\",\"onAppReady\",\"openURL\",\"startPreventingSleep\","
      "\"stopPreventingSleep\",\"supportedMethods\"]\n",
      query(*bridge, "supportedMethods").text);
}

// Three onAppReady queries are sent but only two startups are expected: the first runs before
// setContext and has no callback to tell. All three still write the log line, and repeated reports
// are passed on, not merged.
TEST_F(NativeAppBridge, LifeCycleReportsReachTheClientHandlerEveryTime) {
  EXPECT_EQ("null\n", query(*bridge, "onAppReady").text);  // no context yet: only the log line
  CefRefPtr<RecordingLifeCycle> lifeCycle(new RecordingLifeCycle());
  HandlerContext context;
  // The context takes a bare pointer that the bridge does not own, so the local CefRefPtr has to
  // keep the recorder alive while the queries run.
  context.lifeCycleCallback = lifeCycle.get();
  bridge->setContext(context);
  query(*bridge, "onAppReady");
  query(*bridge, "onAppReady");
  EXPECT_EQ(2, lifeCycle->startups);
  EXPECT_EQ("null\n", query(*bridge, "onAppExit").text);
  EXPECT_EQ(1, lifeCycle->shutdowns);
  EXPECT_EQ(3, log.count("QueryHandlerNativeApp: App ready"));
  EXPECT_EQ(1, log.count("QueryHandlerNativeApp: onAppExit called"));
}

// Covers the reasons for a refusal: no URL, a scheme other than http and https, no scheme, a blank
// or non-ASCII byte, and no host. A refused URL is answered with null just like an opened one, so
// only the log tells them apart, and that log line may name the scheme but not the rest of the
// URL.
TEST_F(NativeAppBridge, OpenUrlHandsOnlyHttpAndHttpsToTheDesktop) {
  struct Case {
    Json::Value params;
    bool opened;
    std::string logged;     // a line that must be there
    std::string notLogged;  // a text no line may hold
  } cases[] = {
      {Json::Value(), false, "openURL: URL passed is empty or not specified!", ""},
      {object({{"url", ""}}), false, "openURL: URL passed is empty or not specified!", ""},
      {object({{"url", "https://example.com/help"}}), true, "", ""},
      {object({{"url", "http://example.com/"}}), true, "", ""},
      {object({{"url", "javascript:alert(document.cookie)"}}), false,
       "openURL: refused to open a URL of scheme javascript", "document.cookie"},
      {object({{"url", "file:///etc/shadow"}}), false, "refused to open a URL of scheme file", "/etc/shadow"},
      {object({{"url", "brivane-x://run?token=T0PSECRET"}}), false, "of scheme brivane-x", "T0PSECRET"},
      {object({{"url", "no scheme at all"}}), false, "refused to open a URL without a scheme", "no scheme at all"},
      {object({{"url", "https://exa mple.com/?token=T0PSECRET"}}), false,
       "openURL: refused to open a URL of scheme https; it holds a blank, a control character or a non-ASCII byte",
       "T0PSECRET"},
      {object({{"url", "https://\xC3\xA9xample.com/"}}), false, "; it holds a blank, a control character or a non-ASCII byte",
       "xample"},
      {object({{"url", "http:///T0PSECRET"}}), false, "openURL: refused to open a URL of scheme http; it names no host",
       "T0PSECRET"},
  };
  // Every case clears the opened URLs and starts its own log, so the expected counts of 0 or 1
  // belong to that case alone. An empty "logged" or "notLogged" switches off its check.
  for (const Case& c : cases) {
    platform.script.openedUrls.clear();
    ScopedAppLog caseLog;
    Answer answer = query(*bridge, "openURL", c.params);
    EXPECT_EQ("null\n", answer.text) << c.params.toStyledString();
    EXPECT_EQ(c.opened ? 1u : 0u, platform.script.openedUrls.size()) << c.params.toStyledString();
    if (!c.logged.empty()) {
      EXPECT_EQ(1, caseLog.count(c.logged)) << c.logged;
    }
    // Beyond the base's "Received query" line, nothing repeats the URL.
    for (const std::string& line : caseLog.lines()) {
      if (!c.notLogged.empty() && line.find("Received query: ") == std::string::npos) {
        EXPECT_EQ(std::string::npos, line.find(c.notLogged)) << line;
      }
    }
  }
}

// The failure line keeps the URL up to "token=", while the token's value must appear nowhere in
// the log. Neither a failed open nor a platform without an explorer fails the query.
TEST_F(NativeAppBridge, OpenUrlFailureIsLoggedWithoutTokensAndNoExplorerRepliesNull) {
  platform.script.openResult = false;
  query(*bridge, "openURL", object({{"url", "https://example.com/d?token=T0PSECRET&x=1"}}));
  EXPECT_EQ(1, log.count("openURL: failed to open URL: https://example.com/d?token="));
  EXPECT_EQ(0, log.count("T0PSECRET"));
  platform.script.noExplorer = true;
  EXPECT_EQ("null\n", query(*bridge, "openURL", object({{"url", "https://example.com/"}})).text);
}

// A value of the wrong type is an error with code -1, unlike a missing one: "url" given as an
// array fails, and so does a list in place of the parameter object.
TEST_F(NativeAppBridge, WrongTypesFailTheQuery) {
  Answer array = query(*bridge, "openURL", object({{"url", Json::Value(Json::arrayValue)}}));
  EXPECT_FALSE(array.success);
  EXPECT_EQ(-1, array.code);
  Json::Value list(Json::arrayValue);
  list.append(1);
  EXPECT_FALSE(query(*bridge, "copyToClipboard", list).success);
}

// A query without parameters stores the empty string, so the second copy is recorded as "" and not
// skipped. Without a clipboard the reply is still null.
TEST_F(NativeAppBridge, CopyToClipboardPutsTheValueThere) {
  query(*bridge, "copyToClipboard", object({{"value", "https://example.com/s/1"}}));
  query(*bridge, "copyToClipboard");
  EXPECT_EQ((std::vector<std::string>{"https://example.com/s/1", ""}), platform.script.copied);
  platform.script.noClipboard = true;
  EXPECT_EQ("null\n", query(*bridge, "copyToClipboard", object({{"value", "x"}})).text);
}

// Runs short call sequences against a counter preset to 5. With "start" three times the level goes
// to 6 and stays there; with "start", "stop", "stop" it goes 6, 5, 5, since the second stop has no
// hold to give back. "start", "navigate", "start" ends at 6, which shows that a page loaded later
// can take the hold afresh.
TEST_F(NativeAppBridge, PageSleepHoldIsOneFlagGivenBackWhenThePageGoes) {
  struct Case {
    std::vector<std::string> calls;  // "start", "stop", "navigate", "exit", "destroy"
    int count;                       // the shared counter afterwards
  } cases[] = {
      {{"start"}, 1},
      {{"start", "start", "start"}, 1},
      {{"stop"}, 0},
      {{"start", "stop", "stop"}, 0},
      {{"start", "navigate"}, 0},
      {{"start", "exit"}, 0},
      {{"start", "destroy"}, 0},
      {{"start", "navigate", "start"}, 1},
  };
  for (const Case& c : cases) {
    CountingSleepCounter counter;
    counter.count = 5;  // the managers' holds, which the page must not touch
    std::unique_ptr<CQueryHandlerNativeApp> app(new CQueryHandlerNativeApp(platform, counter));
    for (const std::string& call : c.calls) {
      if (call == "start") {
        EXPECT_EQ("null\n", query(*app, "startPreventingSleep").text);
      }
      if (call == "stop") {
        EXPECT_EQ("null\n", query(*app, "stopPreventingSleep").text);
      }
      if (call == "navigate") app->onPageNavigation();
      if (call == "exit") query(*app, "onAppExit");
      if (call == "destroy") app.reset();
    }
    EXPECT_EQ(5 + c.count, counter.count) << c.calls.size() << " " << c.calls.back();
    // After "destroy" the pointer is already empty and this reset does nothing. In the other cases
    // it ends the bridge, which must bring the level back to exactly 5 whether or not a hold was
    // left.
    app.reset();
    EXPECT_EQ(5, counter.count) << "the bridge's end gives its hold back";
  }
}

// Checks the static entry point, which finds the bridge by its registered name. The registry is
// cleared before the local counter goes out of scope, and the raw pointer is not used after that.
TEST_F(NativeAppBridge, NavigationReachesTheRegisteredBridge) {
  CountingSleepCounter counter;
  auto* registered = new CQueryHandlerNativeApp(platform, counter);
  CQueryHandlersRegistry::getInstance()->registerHandler(kNativeAppBridgeName, registered);
  query(*registered, "startPreventingSleep");
  EXPECT_TRUE(registered->holdsSleep());
  CQueryHandlerNativeApp::notifyPageNavigation();
  EXPECT_FALSE(registered->holdsSleep());
  EXPECT_EQ(0, counter.count);
  CQueryHandlersRegistry::getInstance()->clear();
  CQueryHandlerNativeApp::notifyPageNavigation();  // none registered: nothing
}

// The duringCopy hook runs in the middle of a clipboard store, in place of the nested main loop.
// First it sends a second copy while the outer one is under way: that query is answered with null,
// but its text is not stored, so only "outer" is recorded.
TEST_F(NativeAppBridge, ClipboardStoreLoopMayNotReenterOrOutliveTheBridge) {
  auto* registered = new CQueryHandlerNativeApp(platform, sleep);
  CQueryHandlersRegistry::getInstance()->registerHandler(kNativeAppBridgeName, registered);
  std::vector<Answer> inner;
  bool once = false;
  platform.script.duringCopy = [&] {
    // Keeps the hook from sending queries without end should the inner copy reach the platform and
    // run the hook again.
    if (once) return;
    once = true;
    inner.push_back(query(*registered, "copyToClipboard", object({{"value", "inner"}})));
  };
  Answer outer = query(*registered, "copyToClipboard", object({{"value", "outer"}}));
  EXPECT_EQ("null\n", outer.text);
  ASSERT_EQ(1u, inner.size());
  EXPECT_EQ("null\n", inner[0].text);
  EXPECT_EQ(std::vector<std::string>{"outer"}, platform.script.copied);

  // A clear under the copy: the bridge lives until the query is answered.
  registered = new CQueryHandlerNativeApp(platform, sleep);
  CQueryHandlersRegistry::getInstance()->registerHandler(kNativeAppBridgeName, registered);
  // Drops the registry's hold on the bridge while its own method is still running. The query must
  // nevertheless be answered exactly once, and afterwards only the registry is looked at, since
  // the bridge may be gone.
  platform.script.duringCopy = [] { CQueryHandlersRegistry::getInstance()->clear(); };
  EXPECT_EQ(1, query(*registered, "copyToClipboard", object({{"value", "last"}})).answers);
  EXPECT_TRUE(CQueryHandlersRegistry::getInstance()->getHandlers().empty());
}

}  // namespace
}  // namespace brivane
