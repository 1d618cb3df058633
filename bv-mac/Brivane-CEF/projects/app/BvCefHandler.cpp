/*
 * Drives one embedded CEF browser from creation to close. OnAfterCreated leads to setUpBrowser,
 * which starts the platform services, fills the handler registry, makes the transfer managers,
 * builds one message router per registered bridge and posts the load of the web application. Page
 * queries then pass a gate before their bridge, and navigations pass a rule built once in the
 * constructor. When the page reports itself started, onStartup runs queued navigations and hands
 * over the initial files. Closing goes through DoClose, which sets a deadline, and OnBeforeClose,
 * which takes the bridges down and ends the message loop once the browser list is empty.
 */
#include "app/BvCefHandler.h"

#include <algorithm>

#include <Poco/URI.h>

#include "app/BrowserWindowBounds.h"
#include "app/MessageHandlers.h"
#include "app/ScreenAreas.h"
#include "bridge/CQueryHandlersRegistry.h"
#include "bridge/QueryHandlerRegistration.h"
#include "bridge/IAppLifecycleEventsHandler.h"
#include "bridge/IDragHandler.h"
#include "bridge/IQueryHandler.h"
#include "bridges/CQueryHandlerNativeApp.h"
#include "bridges/InitialFilesContainer.h"
#include "bv-transfers/CBvTransfersGlobalConfig.h"
#include "bv-transfers/CDownloadManager.h"
#include "bv-transfers/CUploadManager.h"
#include "bvt-core/string_convert.h"
#include "include/cef_app.h"
#include "include/cef_request.h"
#include "include/wrapper/cef_closure_task.h"
#include "log/AppLog.h"
#include "log/SecretMasker.h"
#include "platform/FileUrl.h"
#include "platform/IAlertDialog.h"
#include "platform/IConfirmDialog.h"
#include "platform/IPlatformInit.h"
#include "platform/IWindow.h"
#include "settings/AppGlobalSettings.h"
#include "settings/LocalSettings.h"

namespace brivane {

namespace {

// Set by the constructor and cleared by the destructor of the same handler; process messages are
// declined while it is null.
BvCefHandler* g_instance = nullptr;  // UI thread
// Holds the first recorded reason only, and an empty text means that no failure was recorded.
std::string g_startupFailure;        // UI thread

// Used when the hooks give no positive timeout.
const int kCloseTimeoutMs = 10000;
// Time between the end of the bridge wiring and the first load of the application page.
const int kLoadAppDelayMs = 500;

std::string masked(const std::string& url) { return bv_transfers::maskSecrets(url); }

// Must run before the transfer managers are made, which is why setUpBrowser calls it first. One
// text buffer serves the three settings in turn, so each getter has to be followed by its setter
// before the next one.
void initializeTransfers(const Poco::SharedPtr<AppGlobalSettings>& globalSettings) {
  BRIVANE_LOG_INFO("Initializing bv-transfers!");
  bv_transfers::CBvTransfersGlobalConfig* config = bv_transfers::CBvTransfersGlobalConfig::getInstance();
  if (!config) return;
  std::string text;
  globalSettings->getAppBaseUrl(text);
  // The library appends "/api/v2/..." itself: a base URL's closing slash
  // would double it.
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  config->setRestEndPointUrl(text);
  globalSettings->getUserAgent(text);
  config->setUserAgent(text);
  globalSettings->getAppDataDir(text);
  std::wstring wide;
  bv_transfers::string_convert::StringToWstring(text, wide);
  config->setAppFilesPath(wide);
}

// Needed only when no hook supplies the platform start-up object.
PlatformInitConfig platformInitConfig(const AppGlobalSettings& settings) {
  PlatformInitConfig config;
  settings.getAppDataDir(config.appDataDir);
  settings.getCrashReportUrl(config.crashReportUrl);
  return config;
}

}  // namespace

// Added first to every router: takes the queries that must not reach a
// bridge and fails them; lets the others through to the bridge.
class BvCefHandler::QueryGate : public CefMessageRouterBrowserSide::Handler {
 public:
  explicit QueryGate(BvCefHandler* owner) : m_owner(owner) {}
  // Judges the query by the browser and frame it came from, not by its content. The request text
  // is not logged, and the page address is masked before it is.
  bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64_t /*queryId*/,
               const CefString& /*request*/, bool /*persistent*/, CefRefPtr<Callback> callback) override {
    // Returning false tells the router to offer the query to its next handler, here the bridge.
    if (m_owner->mayAnswerQuery(browser, frame)) return false;
    BRIVANE_LOG_WARNING("A bridge query from a page that may not use the bridges was refused: "
                        << masked(frame ? frame->GetURL().ToString() : std::string()));
    // A handler that returns true has claimed the query and must complete it, so the failure is
    // reported to the page before the return.
    callback->Failure(-1, "The query has been canceled");
    return true;
  }

 private:
  BvCefHandler* m_owner;  // owns the gate
};

// The initializers follow the declaration order of the members. The platform object is made first,
// so it has to read the parameters: m_globalSettings and m_hooks do not exist yet at that point.
// The rule starts empty and is filled in the body, because makeRule reads the stored settings.
BvCefHandler::BvCefHandler(const Poco::SharedPtr<AppGlobalSettings>& globalSettings,
                           const Poco::SharedPtr<LocalSettings>& localSettings, const BvCefHandlerHooks& hooks)
    : m_platformInit(hooks.makePlatformInit ? hooks.makePlatformInit()
                                            : createPlatformInit(platformInitConfig(*globalSettings))),
      m_globalSettings(globalSettings),
      m_localSettings(localSettings),
      m_rule(std::string(), {}),
      m_hooks(hooks),
      m_gate(new QueryGate(this)),
      m_self(std::make_shared<BvCefHandler*>(this)),
      m_closeTimer([this] { onCloseTask(); }) {
  // The rule is made once, so a later change of the base URL or path in the settings reaches
  // getAppUrl but not the rule.
  m_rule = makeRule();
  g_instance = this;
}

// The window and the catcher were created on the bounds object, so they go before it. The platform
// services go after all three.
BvCefHandler::~BvCefHandler() {
  // A handler made later has replaced the pointer, and it must stay registered when an older one
  // goes.
  if (g_instance == this) g_instance = nullptr;
  m_window.reset();
  m_eventCatcher.reset();
  m_bounds.reset();
  m_platformInit.reset();
}

BvCefHandler* BvCefHandler::getInstance() { return g_instance; }

const std::string& BvCefHandler::startupFailure() { return g_startupFailure; }

// The first cause wins, so a follow-up failure cannot hide it. An empty reason is replaced by a
// fixed text, since an empty record would read as a successful start.
void BvCefHandler::setStartupFailure(const std::string& reason) {
  if (g_startupFailure.empty()) g_startupFailure = reason.empty() ? "start-up failed" : reason;
}

// Combines the application URL with the file URLs of the loading and error pages, the local pages
// the rule has to know.
NavigationRule BvCefHandler::makeRule() const {
  std::vector<std::string> pages = getAllowedUrlPrefixes();
  return NavigationRule(getAppUrl(), pages);
}

// The main browser is the front of the creation-ordered list. Pop-ups are never in that list, and
// browsers are compared with IsSame because two CEF references to one browser need not be the same
// pointer.
bool BvCefHandler::isMainBrowser(CefRefPtr<CefBrowser> browser) const {
  return browser && !browser->IsPopup() && !m_browsers.empty() && m_browsers.front()->IsSame(browser);
}

// The frame's address is read anew for each query, so a frame that has moved to another page is
// judged by the page it shows now. QueryGate relies on this for every router.
bool BvCefHandler::mayAnswerQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) const {
  if (!isMainBrowser(browser) || !frame || !frame->IsMain()) return false;
  return m_rule.mayUseBridges(frame->GetURL().ToString());
}

// Offers the message first to the application's own message handlers and then to the routers. The
// result tells CEF whether anyone handled it; an exception counts as not handled.
bool BvCefHandler::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId sourceProcess,
                                            CefRefPtr<CefProcessMessage> message) {
  if (!browser || !message || !g_instance) return false;
  if (m_closing) {
    BRIVANE_LOG_INFO("OnProcessMessageReceived" << ": message received while closing the app!");
    return false;
  }
  try {
    if (offerProcessMessage(browser, sourceProcess, message)) return true;
    bool handled = false;
    for (auto& router : m_routers) {
      // The loop does not stop at the first taker: each router sees the message, and one positive
      // answer is enough.
      if (router->OnProcessMessageReceived(browser, sourceProcess, message)) handled = true;
    }
    return handled;
  } catch (const std::exception& e) {
    BRIVANE_LOG_ERROR("OnProcessMessageReceived" << ": Exception: " << e.what());
    return false;
  }
}

// Pop-ups leave before the list is touched, so they affect neither the choice of the main browser
// nor the count that decides when the application quits.
void BvCefHandler::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  BRIVANE_LOG_INFO("Browser instance created!");
  if (browser->IsPopup()) {
    BRIVANE_LOG_INFO("Window created is a pop up window, skipping initialization");
    return;
  }
  // Listed before the set-up runs, so a browser whose set-up throws is still found by the closing
  // steps and can end the message loop.
  m_browsers.push_back(browser);
  if (m_browsers.size() > 1) {
    // Only the first browser is the application's; another gets nothing.
    BRIVANE_LOG_WARNING("OnAfterCreated" << ": a second browser window gets no bridges");
    BRIVANE_LOG_INFO("Exit: " << "OnAfterCreated");
    return;
  }
  try {
    setUpBrowser(browser);
  } catch (const std::exception& e) {
    BRIVANE_LOG_ERROR("OnAfterCreated" << ": Exception: " << e.what());
  }
  BRIVANE_LOG_INFO("Exit: " << "OnAfterCreated");
}

// The order matters: the handlers must be registered before routers are built from the registry,
// and the transfer library must be configured before its managers are made. When the managers
// fail, the method returns before any router exists and before the application load is posted, so
// the error page from failStartup stays.
void BvCefHandler::setUpBrowser(CefRefPtr<CefBrowser> browser) {
  if (m_platformInit) m_platformInit->init();
  registerAppMessageHandlers();
  registerQueryHandlers(true);
  initializeTransfers(m_globalSettings);

  HandlerContext context;
  context.browser = browser;
  // Through this pointer the bridges reach onStartup and onShutdown.
  context.lifeCycleCallback = this;
  {
    std::weak_ptr<BvCefHandler*> weak = m_self;
    // Events reach the pages the queries answer; none once this handler went.
    context.pageMayUseBridges = [weak](const std::string& url) {
      auto self = weak.lock();
      return self && (*self)->m_rule.mayUseBridges(url);
    };
  }
  // This inner try turns a failure into a start-up failure shown to the user; the one in
  // OnAfterCreated would only log it.
  try {
    context.uploadManager = m_hooks.makeUploadManager ? m_hooks.makeUploadManager()
                                                      : Poco::SharedPtr<bv_transfers::CUploadManager>(
                                                            new bv_transfers::CUploadManager());
    context.downloadManager = m_hooks.makeDownloadManager ? m_hooks.makeDownloadManager()
                                                          : Poco::SharedPtr<bv_transfers::CDownloadManager>(
                                                                new bv_transfers::CDownloadManager());
  } catch (const std::exception& e) {
    BRIVANE_LOG_ERROR("OnAfterCreated" << ": Exception: " << e.what());
    failStartup(browser, std::string("The transfer database could not be opened: ") + e.what());
    return;
  }
  // A hook may hand back an empty pointer without throwing, and that counts as the same kind of
  // failure.
  if (!context.uploadManager || !context.downloadManager) {
    failStartup(browser, "The transfer managers could not be made.");
    return;
  }

  for (auto& entry : CQueryHandlersRegistry::getInstance()->getHandlers()) {
    const std::string& name = entry.first;
    CefMessageRouterConfig config;
    // The entry's name becomes the JavaScript function the page calls for this bridge. The router
    // in the render process has to be configured with the same name, or the two sides do not meet.
    config.js_query_function = name;
    if (!entry.second) {
      BRIVANE_LOG_ERROR("OnAfterCreated" << ": handler for object " << name << " is NULL!");
      continue;
    }
    CefRefPtr<CefMessageRouterBrowserSide> router = CefMessageRouterBrowserSide::Create(config);
    if (!router) {
      BRIVANE_LOG_ERROR("OnAfterCreated" << ": Failed to create router for object " << name);
      continue;
    }
    // The second argument puts the gate at the front, so it is asked before the bridge added next.
    // Routers keep plain pointers to their handlers: the gate must live as long as this object,
    // and the registry must hold the bridges until the routers are gone.
    router->AddHandler(m_gate.get(), true);
    router->AddHandler(entry.second.get(), false);
    entry.second->setContext(context);
    m_routers.push_back(router);
  }
  // The application's message handlers share the managers and the page check that the bridges were
  // given.
  setMessageHandlersContext(context);

  std::weak_ptr<BvCefHandler*> weak = m_self;
  // The task holds the handler weakly, so it does nothing if the handler is gone when the delay
  // ends. The window below is set up first, because the task needs this same UI thread.
  CefPostDelayedTask(TID_UI, base::Closure([weak, browser] {
                       if (auto self = weak.lock()) (*self)->loadApp(browser);
                     }),
                     kLoadAppDelayMs);
  setUpWindow(browser);
}

// Called at the end of a normal set-up and also from failStartup, so the window is placed and
// watched even when only the error page is shown.
void BvCefHandler::setUpWindow(CefRefPtr<CefBrowser> browser) {
  CefRefPtr<CefBrowserHost> host = browser->GetHost();
  if (!host) return;
  // The old window and catcher refer to the old bounds, so they are dropped before the bounds are
  // replaced.
  m_window.reset();
  m_eventCatcher.reset();
  m_bounds.reset(new BrowserWindowBounds(host));
  m_eventCatcher.reset(createWindowEventCatcher(m_bounds.get()));
  // From here on, moves and resizes reach onWindowMoved and onWindowResized, which write them to
  // the local settings.
  if (m_eventCatcher) m_eventCatcher->setEventHandler(this);
  m_window.reset(createWindow(m_bounds.get()));
  WindowGeometry geometry = m_localSettings->getWindowGeometry();
  // The stored geometry may belong to a screen that is no longer connected. It is written back
  // only when the call reports a change, so the next start begins from the corrected values.
  if (pullOntoScreens(geometry, currentScreenAreas())) {
    m_localSettings->setWindowGeometry(geometry.top, geometry.left, geometry.width, geometry.height);
  }
  if (m_window) m_window->setPosition(static_cast<int>(geometry.left), static_cast<int>(geometry.top));
}

// Records the reason, tells the user through the hook or the platform's alert, and loads the error
// page in place of the application. The message loop keeps running; it ends through the usual
// closing path when the user closes the window.
void BvCefHandler::failStartup(CefRefPtr<CefBrowser> browser, const std::string& reason) {
  setStartupFailure(reason);
  std::string message = reason + " Brivane cannot transfer files and will quit when you close its window.";
  BRIVANE_LOG_ERROR("Start-up failed: " << masked(message));
  if (m_hooks.showAlert) {
    m_hooks.showAlert(message);
  } else {
    std::unique_ptr<IAlertDialog> alert(createAlertDialog());
    if (alert) alert->show(message);
  }
  std::string page, url;
  m_globalSettings->getErrorPagePath(page);
  pathToFileUrl(page, url);
  // The fragment sets this load apart from the one in OnLoadError, which opens the same page
  // without it.
  loadUrl(browser, url + "#startup");
  setUpWindow(browser);
}

// Static, because it needs no handler state: the reason is kept in the global text and the loop is
// told to end.
void BvCefHandler::quitWithoutBrowser(const std::string& reason) {
  setStartupFailure(reason);
  CefQuitMessageLoop();
}

// Returning false lets CEF go on with its normal close, also after an exception. Pop-ups set no
// deadline and do not mark the application as closing.
bool BvCefHandler::DoClose(CefRefPtr<CefBrowser> browser) {
  BRIVANE_LOG_INFO("Close proces initiated!");
  try {
    if (browser->IsPopup()) return false;
    // With two browsers open, closing one leaves the flag false and messages still flow; only the
    // close of the last one stops them.
    if (m_browsers.size() == 1) m_closing = true;
    scheduleCloseTimeout();
  } catch (const std::exception& e) {
    BRIVANE_LOG_ERROR("DoClose" << ": Exception: " << e.what());
  }
  return false;
}

// A hook value of 250 gives 250 ms, while 0 or a negative value gives 10000 ms.
void BvCefHandler::scheduleCloseTimeout() {
  // An earlier deadline is not cancelled and fires too.
  m_closeTimer.schedule(m_hooks.closeTimeoutMs > 0 ? m_hooks.closeTimeoutMs : kCloseTimeoutMs);
}

void BvCefHandler::onCloseTask() {
  // Timer thread: touch nothing here but the posting.
  std::weak_ptr<BvCefHandler*> weak = m_self;
  // The weak pointer is locked inside the task, on the UI thread, so a handler destroyed before
  // the task runs is not touched.
  CefPostTask(TID_UI, base::Closure([weak] {
                if (auto self = weak.lock()) (*self)->closeStep();
              }));
}

// Runs the closing steps for the front browser when CEF's own notice did not come in time. An
// empty list means the close finished before this deadline fired, and then there is nothing to do.
void BvCefHandler::closeStep() {
  try {
    if (m_browsers.empty()) return;
    BRIVANE_LOG_WARNING(
        "BvCefHandler::OnBeforeClose has not been called within the expected period, calling it manually!");
    OnBeforeClose(m_browsers.front());
  } catch (const std::exception& e) {
    BRIVANE_LOG_ERROR("onCloseTask" << ": Exception: " << e.what());
  }
}

// Reached from CEF or from closeStep. The steps run once per browser identifier, whichever caller
// comes first.
void BvCefHandler::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  BRIVANE_LOG_INFO("OnBeforeClose" << ": Shutting down!");
  try {
    if (browser->IsPopup()) return;
    int id = browser->GetIdentifier();
    if (std::find(m_closedBrowserIds.begin(), m_closedBrowserIds.end(), id) != m_closedBrowserIds.end()) {
      BRIVANE_LOG_INFO("OnBeforeClose" << ": the closing steps of this browser ran already");
      return;
    }
    // Noted before the steps run, so a second notice returns early even if one of them throws.
    m_closedBrowserIds.push_back(id);
    m_closeTimer.cancelLatest();
    // Worked out before the list is changed, because being the main browser depends on the
    // position in it.
    bool main = isMainBrowser(browser);
    if (main) {
      if (m_bounds) m_bounds->detach();
      // The order is fixed by who uses what: the shutdown notice walks the registry, so it comes
      // before the clearing. The routers then drop their pending queries while the bridges still
      // exist, and the registry lets go of the bridges only after the routers are gone.
      notifyAppShutdown();
      for (auto& router : m_routers) router->OnBeforeClose(browser);
      m_routers.clear();
      CQueryHandlersRegistry::getInstance()->clear();
      clearMessageHandlers();
    }
    for (auto it = m_browsers.begin(); it != m_browsers.end(); ++it) {
      if ((*it)->IsSame(browser)) {
        m_browsers.erase(it);
        break;
      }
    }
    // With browsers A and B listed, closing A takes the bridges down but leaves the loop running;
    // it ends when B closes too.
    if (m_browsers.empty()) CefQuitMessageLoop();
  } catch (const std::exception& e) {
    BRIVANE_LOG_ERROR("OnBeforeClose" << ": Exception: " << e.what());
  }
}

// Handlers that do not offer the lifecycle interface are skipped. It has to be called while the
// registry is still filled.
void BvCefHandler::notifyAppShutdown() {
  for (auto& entry : CQueryHandlersRegistry::getInstance()->getHandlers()) {
    if (IAppLifecycleEventsHandler* h = getAppLifecycleHandler(entry.second)) h->onAppShutdown();
  }
}

// Passes the news on so that the routers can cancel the queries the ended process left pending.
void BvCefHandler::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus status) {
  BRIVANE_LOG_ERROR("OnRenderProcessTerminated" << ": the page's render process ended, status "
                                                << static_cast<int>(status));
  try {
    for (auto& router : m_routers) router->OnRenderProcessTerminated(browser);
  } catch (const std::exception& e) {
    BRIVANE_LOG_ERROR("OnRenderProcessTerminated" << ": Exception: " << e.what());
  }
}

// Returning true cancels the navigation. If the check throws, allowed is still false and the
// navigation is cancelled.
bool BvCefHandler::OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                  CefRefPtr<CefRequest> request, bool /*isRedirect*/) {
  bool allowed = false;
  try {
    allowed = isNavigationAllowed(browser, frame, request);
  } catch (const std::exception& e) {
    BRIVANE_LOG_ERROR("OnBeforeBrowse" << ": Exception: " << e.what());
  }
  if (!allowed) return true;
  // A separate try, so an error in these notices is logged without cancelling a navigation already
  // allowed. A refused navigation never gets here: the current page stays, and so do its pending
  // queries.
  try {
    if (frame && frame->IsMain() && isMainBrowser(browser)) CQueryHandlerNativeApp::notifyPageNavigation();
    for (auto& router : m_routers) router->OnBeforeBrowse(browser, frame);
  } catch (const std::exception& e) {
    BRIVANE_LOG_ERROR("OnBeforeBrowse" << ": Exception: " << e.what());
  }
  return false;
}

// Judges only the main frame of a window that is not a pop-up; subframes and pop-ups pass without
// a check. A missing request is judged as an empty URL.
bool BvCefHandler::isNavigationAllowed(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                       CefRefPtr<CefRequest> request) {
  if (!frame || !frame->IsMain() || browser->IsPopup()) return true;
  std::string url = request ? request->GetURL().ToString() : std::string();
  switch (m_rule.judge(url)) {
    case NavigationRule::kAppPage:
    case NavigationRule::kLocalPage:
      return true;
    case NavigationRule::kSameSite:
      BRIVANE_LOG_WARNING("Application tried to navigate to URL: "
                          << masked(url) << ". Navigation allowed, since it's in the same domain.");
      return true;
    // Leaves the switch for the shared refusal below, which also catches a verdict that has no
    // case here.
    case NavigationRule::kRefused:
      break;
  }
  BRIVANE_LOG_ERROR("Application tried to navigate to URL: " << masked(url) << ". Navigation blocked.");
  return false;
}

std::vector<std::string> BvCefHandler::getAllowedUrlPrefixes() const {
  std::vector<std::string> prefixes;
  std::string path, url;
  m_globalSettings->getLoadingPagePath(path);
  pathToFileUrl(path, url);
  prefixes.push_back(url);
  m_globalSettings->getErrorPagePath(path);
  pathToFileUrl(path, url);
  prefixes.push_back(url);
  return prefixes;
}

std::string BvCefHandler::getAppUrl() const {
  std::string base, path;
  m_globalSettings->getAppBaseUrl(base);
  m_globalSettings->getAppPath(path);
  return joinAppUrl(base, path);
}

// Runs as a posted task, so it catches its own exceptions. The URL is read from the settings at
// the time of the load.
void BvCefHandler::loadApp(CefRefPtr<CefBrowser> browser) {
  BRIVANE_LOG_INFO("Enter: " << "loadApp");
  try {
    std::string url = getAppUrl();
    BRIVANE_LOG_INFO("Trying to load main app using URL: " << masked(url));
    loadUrl(browser, url);
  } catch (const std::exception& e) {
    BRIVANE_LOG_ERROR("loadApp" << ": Exception: " << e.what());
  }
  BRIVANE_LOG_INFO("Exit: " << "loadApp");
}

// Does nothing without a browser or a main frame, as may happen when a delayed load meets a closed
// browser.
void BvCefHandler::loadUrl(CefRefPtr<CefBrowser> browser, const std::string& url) {
  if (!browser) return;
  CefRefPtr<CefFrame> frame = browser->GetMainFrame();
  if (!frame) return;
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetURL(url);
  frame->LoadRequest(request);
}

void BvCefHandler::OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int /*httpStatusCode*/) {
  if (frame && frame->IsMain() && isMainBrowser(browser)) {
    BRIVANE_LOG_INFO("Page loaded: " << masked(frame->GetURL().ToString()));
  }
}

// Every failure is logged, but only a failure of the application URL itself brings up the error
// page. As long as the two pages have different URLs, a failing error page does not load itself
// again.
void BvCefHandler::OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> /*frame*/, ErrorCode errorCode,
                               const CefString& errorText, const CefString& failedUrl) {
  std::string failed = failedUrl.ToString();
  BRIVANE_LOG_ERROR("Failed to load frame. Error code: " << static_cast<int>(errorCode) << ". Error description: "
                                                         << errorText.ToString()
                                                         << ". Failed URL: " << masked(failed));
  bool appFailed = false;
  std::string appUrl = getAppUrl();
  if (!appUrl.empty()) {
    try {
      appFailed = failed == appUrl || Poco::URI(failed) == Poco::URI(appUrl);
    } catch (const std::exception&) {
      appFailed = false;
    }
  }
  if (!appFailed) return;
  BRIVANE_LOG_ERROR("Failed to load web app!");
  std::string page, url;
  m_globalSettings->getErrorPagePath(page);
  pathToFileUrl(page, url);
  loadUrl(browser, url);
}

void BvCefHandler::OnBeforeContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefContextMenuParams>,
                                       CefRefPtr<CefMenuModel> model) {
  if (model) model->Remove(MENU_ID_VIEW_SOURCE);
}

void BvCefHandler::OnPopupSize(CefRefPtr<CefBrowser>, const CefRect&) { BRIVANE_LOG_ERROR("On resize!"); }

// Returning true means the dialog was shown here and the callback already has its answer.
// Returning false leaves it to CEF's default dialog, which covers prompts and platforms that give
// no dialog object.
bool BvCefHandler::OnJSDialog(CefRefPtr<CefBrowser> /*browser*/, const CefString& /*originUrl*/,
                              JSDialogType dialogType, const CefString& messageText,
                              const CefString& /*defaultPromptText*/, CefRefPtr<CefJSDialogCallback> callback,
                              bool& /*suppressMessage*/) {
  try {
    if (dialogType == JSDIALOGTYPE_CONFIRM) {
      std::unique_ptr<IConfirmDialog> dialog(createConfirmDialog());
      if (!dialog) return false;
      bool answer = dialog->confirm(messageText.ToString(), 0);
      callback->Continue(answer, CefString());
      return true;
    }
    if (dialogType == JSDIALOGTYPE_ALERT) {
      std::unique_ptr<IAlertDialog> dialog(createAlertDialog());
      if (!dialog) return false;
      dialog->show(messageText.ToString());
      callback->Continue(true, CefString());
      return true;
    }
  } catch (const std::exception& e) {
    BRIVANE_LOG_ERROR("OnJSDialog" << ": Exception: " << e.what());
  }
  return false;
}

// Type 1 means files and fills data with their names; for type 0, data stays unset, so readers
// must check the type first.
DragInfo BvCefHandler::makeDragInfo(CefRefPtr<CefDragData> dragData) {
  DragInfo info;
  info.type = dragData && dragData->IsFile() ? 1 : 0;
  if (info.type == 1) {
    FileData data;
    std::vector<CefString> names;
    dragData->GetFileNames(names);
    for (const CefString& name : names) data.files.emplace_back(name.ToString());
    info.data = data;
  }
  return info;
}

// Here true cancels the drag, the opposite sense of the handlers' own answer. The drag goes on
// when at least one handler accepts it; no handlers, another browser or an exception all cancel
// it.
bool BvCefHandler::OnDragEnter(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> dragData,
                               DragOperationsMask /*mask*/) {
  BRIVANE_LOG_INFO("OnDragEnter" << ": Drag detected!");
  try {
    if (!isMainBrowser(browser)) return true;
    DragInfo info = makeDragInfo(dragData);
    BRIVANE_LOG_INFO("Drag data type: " << info.type);
    bool accepted = false;
    for (auto& entry : CQueryHandlersRegistry::getInstance()->getHandlers()) {
      if (IDragHandler* h = getDragHandler(entry.second)) {
        // All drag handlers are told of the drag, even after one has accepted it.
        if (h->onDragEnter(info)) accepted = true;
      }
    }
    return !accepted;
  } catch (const std::exception& e) {
    BRIVANE_LOG_ERROR("OnDragEnter" << ": Exception: " << e.what());
  }
  return true;
}

// Passes the list and both flags unchanged to each bridge that handles drags. onStartup uses the
// same way in for the initial files.
void BvCefHandler::filesDropped(const std::list<std::string>& paths, bool complete, bool defer) {
  try {
    for (auto& entry : CQueryHandlersRegistry::getInstance()->getHandlers()) {
      if (IDragHandler* h = getDragHandler(entry.second)) h->filesDropped(paths, complete, defer);
    }
  } catch (const std::exception& e) {
    BRIVANE_LOG_ERROR("filesDropped" << ": Exception: " << e.what());
  }
}

IDragHandler* BvCefHandler::getDragHandler(Poco::SharedPtr<IQueryHandler> handler) {
  if (!handler) return nullptr;
  Poco::Any any = handler->getInterface(kDragHandlerInterface);
  if (any.empty()) return nullptr;
  // The pointer form of AnyCast gives null on a type mismatch instead of throwing. The match is
  // exact: a bridge must store an IDragHandler pointer, since one to its own derived class would
  // not be found. The result is not owned and stays valid only as long as the bridge does.
  IDragHandler* const* h = Poco::AnyCast<IDragHandler*>(&any);
  return h ? *h : nullptr;
}

// Works like getDragHandler and has the same exact-type rule for the stored pointer.
IAppLifecycleEventsHandler* BvCefHandler::getAppLifecycleHandler(Poco::SharedPtr<IQueryHandler> handler) {
  if (!handler) return nullptr;
  Poco::Any any = handler->getInterface(kAppLifecycleEventsInterface);
  if (any.empty()) return nullptr;
  IAppLifecycleEventsHandler* const* h = Poco::AnyCast<IAppLifecycleEventsHandler*>(&any);
  return h ? *h : nullptr;
}

// Called when the web application reports that it runs. The bridges hear of it first, then the
// queued navigations run, and the initial files come last.
void BvCefHandler::onStartup() {
  BRIVANE_LOG_INFO("onStartup called! App loaded");
  try {
    for (auto& entry : CQueryHandlersRegistry::getInstance()->getHandlers()) {
      if (IAppLifecycleEventsHandler* h = getAppLifecycleHandler(entry.second)) h->onAppStartup();
    }
    // Must be set before the queue is emptied: navigateToAddress would otherwise put each action
    // back, and the loop would never end.
    m_appLoaded = true;
    while (!m_deferredActions.isEmpty()) runDeferredAction(*m_deferredActions.pop());
    InitialFilesContainer& container = getInitialFilesContainer();
    if (!container.getFiles().empty()) {
      std::list<std::string> files = container.takeFiles();
      BRIVANE_LOG_INFO("Initial files container has " << files.size() << " files in it!");
      filesDropped(files, container.isComplete(), container.isDefer());
    }
  } catch (const std::exception& e) {
    BRIVANE_LOG_ERROR("onStartup" << ": Exception: " << e.what());
  }
  BRIVANE_LOG_INFO("Exit: " << "onStartup");
}

// Ignores other action types, and also a navigation whose data is not a std::string, since the
// cast then gives null.
void BvCefHandler::runDeferredAction(const DeferredActionsQueue::Action& action) {
  if (action.getType() != DeferredActionsQueue::Action::kNavigate) return;
  const std::string* path = Poco::AnyCast<std::string>(&action.getData());
  if (path) navigateToAddress(*path);
}

// Navigates inside the running page through its Backbone router instead of loading a new page.
// Before the application has started, the path is queued: openSendFilesPage called early stores
// "/message/new", and onStartup replays it.
void BvCefHandler::navigateToAddress(const std::string& path) {
  try {
    if (!m_browsers.empty() && m_appLoaded) {
      CefRefPtr<CefFrame> frame = m_browsers.front()->GetMainFrame();
      if (frame) {
        BRIVANE_LOG_INFO("Navigating to address " << path);
        frame->ExecuteJavaScript("Backbone.history.navigate('" + path + "', { trigger: true });", frame->GetURL(), 0);
      } else {
        BRIVANE_LOG_ERROR("Failed to navigate to reuqsted URL, since there is no active frame!");
      }
    } else {
      BRIVANE_LOG_ERROR(
          "Failed to navigate to requested URL, since there are no active browsers or app is not initialized yet!");
      m_deferredActions.push(new DeferredActionsQueue::Action(DeferredActionsQueue::Action::kNavigate, path));
    }
  } catch (const std::exception& e) {
    BRIVANE_LOG_ERROR("navigateToAddress" << ": Exception: " << e.what());
  }
}

void BvCefHandler::onShutdown() {
  BRIVANE_LOG_INFO("onShutdown" << ": Shutdown was initiated by the app!");
  try {
    // Not forced, so the page's unload handling still gets its say before the browser closes.
    CloseAllBrowsers(false);
  } catch (const std::exception& e) {
    BRIVANE_LOG_ERROR("onShutdown" << ": Exception: " << e.what());
  }
}

// May be called from any thread; off the UI thread it posts itself there and returns before
// anything is closed.
void BvCefHandler::CloseAllBrowsers(bool force) {
  BRIVANE_LOG_INFO("Closing all browsers!");
  try {
    if (!CefCurrentlyOn(TID_UI)) {
      // A strong reference, unlike the weak ones used elsewhere: the handler stays alive until the
      // posted close has run.
      CefRefPtr<BvCefHandler> self(this);
      CefPostTask(TID_UI, base::Closure([self, force] { self->CloseAllBrowsers(force); }));
      return;
    }
    if (m_browsers.empty()) {
      // No browser to wait for: nothing else would ever end the loop.
      m_closing = true;
      CefQuitMessageLoop();
      return;
    }
    // Walks a copy, because OnBeforeClose erases from m_browsers and may run while a browser is
    // being closed.
    std::list<CefRefPtr<CefBrowser>> browsers = m_browsers;
    for (auto& browser : browsers) {
      if (CefRefPtr<CefBrowserHost> host = browser->GetHost()) host->CloseBrowser(force);
    }
  } catch (const std::exception& e) {
    BRIVANE_LOG_ERROR("CloseAllBrowsers" << ": Exception: " << e.what());
  }
}

// Stored on every event, so the next setUpWindow starts from the last size without a separate save
// at exit.
void BvCefHandler::onWindowResized(int width, int height, bool maximized) {
  m_localSettings->setWindowSize(width, height, maximized);
}

// Top comes before left here and in the settings, while IWindow::setPosition takes left first.
void BvCefHandler::onWindowMoved(int top, int left) { m_localSettings->setWindowPosition(top, left); }

}  // namespace brivane
