#ifndef BRIVANE_APP_BRIVANE_APP_H_
#define BRIVANE_APP_BRIVANE_APP_H_

#include <list>
#include <memory>

#include <Poco/SharedPtr.h>

#include "include/cef_app.h"
#include "include/wrapper/cef_message_router.h"

namespace brivane {

class AppGlobalSettings;
class LocalSettings;
class NavigationRule;
struct WindowGeometry;

// The embedded browser's application object of both programs. In the
// browser process it makes the client handler and the one browser window;
// in a render process it makes one renderer-side router per bridge and
// gives the bridge functions only to the main frame of a browser that is
// not a pop-up and shows a page the navigation rule lets use the bridges.
// Browser-process calls run on the UI thread, render-process calls on the
// render thread; no locks.
class BrivaneApp : public CefApp, public CefBrowserProcessHandler, public CefRenderProcessHandler {
 public:
  BrivaneApp(const Poco::SharedPtr<AppGlobalSettings>& globalSettings,
             const Poco::SharedPtr<LocalSettings>& localSettings);
  ~BrivaneApp() override;

  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

  // Browser process.
  void OnContextInitialized() override;

  // Render process.
  void OnWebKitInitialized() override;
  void OnBrowserCreated(CefRefPtr<CefBrowser> /*browser*/) override {}
  void OnBrowserDestroyed(CefRefPtr<CefBrowser> /*browser*/) override {}
  void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override;
  void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                         CefRefPtr<CefV8Context> context) override;
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId sourceProcess,
                                CefRefPtr<CefProcessMessage> message) override;

  // The routers made by OnWebKitInitialized, in the registry's name order.
  const std::list<CefRefPtr<CefMessageRouterRendererSide>>& routers() const { return m_routers; }
  // True once the client handler and the browser window were asked for.
  bool browserRequested() const { return m_browserRequested; }

 private:
  bool bridgesAllowed(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) const;

  std::list<CefRefPtr<CefMessageRouterRendererSide>> m_routers;
  Poco::SharedPtr<AppGlobalSettings> m_globalSettings;
  Poco::SharedPtr<LocalSettings> m_localSettings;
  std::unique_ptr<NavigationRule> m_rule;  // render process; made in OnWebKitInitialized
  // Contexts given to the routers, so that only those are taken back.
  std::list<CefRefPtr<CefV8Context>> m_boundContexts;
  bool m_browserRequested = false;
  IMPLEMENT_REFCOUNTING(BrivaneApp);
};

// The embedded browser's global settings from the application's.
void fillCefSettings(const Poco::SharedPtr<AppGlobalSettings>& globalSettings, CefSettings& settings);
// The window's place and size, narrowed to 32 bits.
void fillWindowInfo(CefWindowInfo& windowInfo, const WindowGeometry& geometry);
void fillBrowserSettings(CefBrowserSettings& browserSettings);

// The rule for the settings' application URL and local pages.
NavigationRule makeNavigationRule(const AppGlobalSettings& globalSettings);

// The file name of the helper executable, beside the application's.
extern const char kHelperExecutableName[];

}  // namespace brivane

#endif  // BRIVANE_APP_BRIVANE_APP_H_
