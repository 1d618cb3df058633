#ifndef BRIVANE_APP_BV_CEF_HANDLER_H_
#define BRIVANE_APP_BV_CEF_HANDLER_H_

#include <functional>
#include <list>
#include <memory>
#include <string>

#include <Poco/SharedPtr.h>

#include "app/CloseWatchdog.h"
#include "app/DeferredActionsQueue.h"
#include "app/NavigationRule.h"
#include "bridge/HandlerContext.h"
#include "bridge/IWebAppLifeCycleCallback.h"
#include "include/cef_client.h"
#include "include/wrapper/cef_message_router.h"
#include "platform/IWindowEventCatcher.h"

namespace bv_transfers {
class CUploadManager;
class CDownloadManager;
}  // namespace bv_transfers

namespace brivane {

class AppGlobalSettings;
class BrowserWindowBounds;
class IAppLifecycleEventsHandler;
class IDragHandler;
class IPlatformInit;
class IQueryHandler;
class IWindow;
class LocalSettings;
struct DragInfo;

// What the client handler makes through seams, so that tests can hand it
// their own. Empty members take the real ones.
struct BvCefHandlerHooks {
  std::function<Poco::SharedPtr<bv_transfers::CUploadManager>()> makeUploadManager;
  std::function<Poco::SharedPtr<bv_transfers::CDownloadManager>()> makeDownloadManager;
  // Tells the user of a failure that stops the application; returns at once.
  std::function<void(const std::string& message)> showAlert;
  // The crash reporter and services start-up; caller owns the result.
  std::function<IPlatformInit*()> makePlatformInit;
  // How long a close may take before the watchdog runs its steps; 0: 10 s.
  int closeTimeoutMs = 0;
};

// The one client of the embedded browser in the application's browser
// process: wires bridges, managers and routers once the main browser
// exists, loads the web application, keeps the main frame on the
// application's site, answers dialogs, hands over files and drives the
// close. Everything runs on the UI thread, without locks, except
// onCloseTask, which runs on the close timer's thread and only posts.
class BvCefHandler : public CefClient,
                     public CefLifeSpanHandler,
                     public CefRenderHandler,
                     public CefRequestHandler,
                     public CefDragHandler,
                     public CefJSDialogHandler,
                     public IWebAppLifeCycleCallback,
                     public CefDisplayHandler,
                     public CefLoadHandler,
                     public CefContextMenuHandler,
                     public IWindowEventCatcher::IEventHanlder {
 public:
  BvCefHandler(const Poco::SharedPtr<AppGlobalSettings>& globalSettings,
               const Poco::SharedPtr<LocalSettings>& localSettings,
               const BvCefHandlerHooks& hooks = BvCefHandlerHooks());
  ~BvCefHandler() override;

  // The process's handler; null before it is made and after it is gone.
  static BvCefHandler* getInstance();
  // Why the application could not start (the user was told), empty when
  // it could; the process then ends with a failure code and this text.
  static const std::string& startupFailure();
  // Records the failure when none is recorded yet.
  static void setStartupFailure(const std::string& reason);

  // CefClient.
  CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefDragHandler> GetDragHandler() override { return this; }
  CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() override { return this; }
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId sourceProcess,
                                CefRefPtr<CefProcessMessage> message) override;

  // CefLifeSpanHandler.
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
  bool DoClose(CefRefPtr<CefBrowser> browser) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

  // CefRequestHandler.
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus status) override;
  bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                      bool isRedirect) override;

  // CefRenderHandler.
  bool GetViewRect(CefRefPtr<CefBrowser> /*browser*/, CefRect& /*rect*/) override { return false; }
  void OnPaint(CefRefPtr<CefBrowser>, PaintElementType, const RectList&, const void*, int, int) override {}
  void OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect& rect) override;

  // CefJSDialogHandler.
  bool OnJSDialog(CefRefPtr<CefBrowser> browser, const CefString& originUrl, JSDialogType dialogType,
                  const CefString& messageText, const CefString& defaultPromptText,
                  CefRefPtr<CefJSDialogCallback> callback, bool& suppressMessage) override;

  // CefDragHandler.
  bool OnDragEnter(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> dragData,
                   DragOperationsMask mask) override;

  // CefDisplayHandler, CefLoadHandler, CefContextMenuHandler.
  void OnTitleChange(CefRefPtr<CefBrowser> /*browser*/, const CefString& /*title*/) override {}
  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int httpStatusCode) override;
  void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, ErrorCode errorCode,
                   const CefString& errorText, const CefString& failedUrl) override;
  void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model) override;

  // IWebAppLifeCycleCallback.
  void onStartup() override;
  void onShutdown() override;

  // IWindowEventCatcher::IEventHanlder.
  void onWindowResized(int width, int height, bool maximized) override;
  void onWindowMoved(int top, int left) override;

  void CloseAllBrowsers(bool force);
  bool isClosing() const { return m_closing; }
  bool isAppLoaded() const { return m_appLoaded; }
  // True once a browser that is not a pop-up exists (and until it closed).
  bool hasBrowser() const { return !m_browsers.empty(); }

  void filesDropped(const std::list<std::string>& paths, bool complete, bool defer);
  void openSendFilesPage() { navigateToAddress("/message/new"); }
  void openShareFilesPage() { navigateToAddress("/share/new"); }
  void navigateToAddress(const std::string& path);

  std::string getAppUrl() const;
  void loadApp(CefRefPtr<CefBrowser> browser);
  void loadUrl(CefRefPtr<CefBrowser> browser, const std::string& url);
  bool isNavigationAllowed(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefRequest> request);
  std::vector<std::string> getAllowedUrlPrefixes() const;
  // Bridge queries are answered only for the main frame of the main
  // browser, showing a page the navigation rule lets use the bridges.
  bool mayAnswerQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) const;

  void notifyAppShutdown();
  void scheduleCloseTimeout();
  // The watchdog's thread: posts the closing step to the UI thread.
  void onCloseTask();

  // The browser window could not be asked for: nothing would ever close,
  // so the loop ends now.
  static void quitWithoutBrowser(const std::string& reason);

 private:
  class QueryGate;

  static IDragHandler* getDragHandler(Poco::SharedPtr<IQueryHandler> handler);
  static IAppLifecycleEventsHandler* getAppLifecycleHandler(Poco::SharedPtr<IQueryHandler> handler);
  static DragInfo makeDragInfo(CefRefPtr<CefDragData> dragData);
  void runDeferredAction(const DeferredActionsQueue::Action& action);
  void setUpBrowser(CefRefPtr<CefBrowser> browser);
  void setUpWindow(CefRefPtr<CefBrowser> browser);
  void failStartup(CefRefPtr<CefBrowser> browser, const std::string& reason);
  bool isMainBrowser(CefRefPtr<CefBrowser> browser) const;
  void closeStep();
  NavigationRule makeRule() const;

  std::list<CefRefPtr<CefBrowser>> m_browsers;  // not pop-ups, in creation order
  bool m_closing = false;
  bool m_appLoaded = false;
  std::list<CefRefPtr<CefMessageRouterBrowserSide>> m_routers;
  std::unique_ptr<IPlatformInit> m_platformInit;
  Poco::SharedPtr<AppGlobalSettings> m_globalSettings;
  Poco::SharedPtr<LocalSettings> m_localSettings;
  DeferredActionsQueue m_deferredActions;
  NavigationRule m_rule;
  BvCefHandlerHooks m_hooks;
  std::unique_ptr<QueryGate> m_gate;
  // Declared so that the catcher and the window go before the bounds they
  // observe.
  std::unique_ptr<BrowserWindowBounds> m_bounds;
  std::unique_ptr<IWindowEventCatcher> m_eventCatcher;
  std::unique_ptr<IWindow> m_window;
  // Ids of browsers whose closing steps ran: the watchdog may run them
  // before the real notice, which then changes nothing.
  std::list<int> m_closedBrowserIds;
  // Posted tasks and the watchdog hold it weakly: a task that outlives the
  // handler does nothing.
  std::shared_ptr<BvCefHandler*> m_self;
  // Last, so that it goes first: its thread is stopped and joined before
  // anything that thread reads (m_self) goes.
  CloseWatchdog m_closeTimer;

  IMPLEMENT_REFCOUNTING(BvCefHandler);
};

}  // namespace brivane

#endif  // BRIVANE_APP_BV_CEF_HANDLER_H_
