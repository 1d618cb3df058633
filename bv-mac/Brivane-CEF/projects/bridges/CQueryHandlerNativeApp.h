#ifndef BRIVANE_BRIDGES_CQUERY_HANDLER_NATIVE_APP_H_
#define BRIVANE_BRIDGES_CQUERY_HANDLER_NATIVE_APP_H_

#include "bridge/CQueryHandlerBase.h"

namespace brivane {

class IWebAppLifeCycleCallback;
class PlatformFactory;

// The process-wide count of requests to hold off idle sleep, shared with
// the transfer managers.
class SleepHoldCounter {
 public:
  virtual ~SleepHoldCounter() = default;
  virtual void increment();
  virtual void decrement();
  static SleepHoldCounter& system();  // the library's counter
};

// "nativeAppBridge_IPC": the page's start-up and exit reports, opening
// URLs, the clipboard and holding off idle sleep. UI thread only.
//
// The page's sleep hold is one flag of the bridge, not a count: however
// often the page starts or stops, it adds at most one to the shared
// counter, an unmatched stop takes nothing from the managers' holds, and
// the hold is given back when the page goes (onPageNavigation, the page's
// exit, or the bridge's end when the browser closes).
class CQueryHandlerNativeApp : public CQueryHandlerBase {
 public:
  CQueryHandlerNativeApp();
  // Not owned; both must outlive the bridge.
  CQueryHandlerNativeApp(PlatformFactory& platform, SleepHoldCounter& sleepCounter);
  ~CQueryHandlerNativeApp() override;

  // Holds the bridge across the query: storing the clipboard for a
  // clipboard manager runs a nested main loop.
  bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64_t queryId, const CefString& request,
               bool persistent, CefRefPtr<Callback> callback) override;
  void setContext(const HandlerContext& context) override;

  // The main frame navigates away (or reloads): the page's sleep hold goes.
  void onPageNavigation();
  // The same for the registered bridge, when there is one (for the client
  // handler, which knows the bridges by name only).
  static void notifyPageNavigation();

  bool holdsSleep() const { return m_holdingSleep; }

 private:
  Json::Value onAppReady(const Json::Value& params);
  Json::Value onAppExit(const Json::Value& params);
  Json::Value openURL(const Json::Value& params);
  Json::Value copyToClipboard(const Json::Value& params);
  Json::Value startPreventingSleep(const Json::Value& params);
  Json::Value stopPreventingSleep(const Json::Value& params);
  void releaseSleepHold();

  PlatformFactory& m_platform;
  SleepHoldCounter& m_sleepCounter;
  IWebAppLifeCycleCallback* m_lifeCycle = nullptr;  // not owned
  bool m_holdingSleep = false;
  bool m_copying = false;  // a clipboard store is under way
};

}  // namespace brivane

#endif  // BRIVANE_BRIDGES_CQUERY_HANDLER_NATIVE_APP_H_
