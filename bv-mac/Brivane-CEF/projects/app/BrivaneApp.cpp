/*
 * Fills the embedded browser's settings structures from the application's settings and drives
 * start-up in both kinds of process. In the browser process OnContextInitialized makes the client
 * handler first and then asks for the window, which starts on the local loading page. In a render
 * process OnWebKitInitialized builds the navigation rule and the routers, and the later context
 * and message callbacks work on those two. Contexts that passed bridgesAllowed are remembered in
 * m_boundContexts, which ties each release back to its creation.
 */
#include "app/BrivaneApp.h"

#include <limits>

#include <Poco/Path.h>

#include "app/BvCefHandler.h"
#include "app/NavigationRule.h"
#include "bridge/CQueryHandlersRegistry.h"
#include "bridge/QueryHandlerRegistration.h"
#include "log/AppLog.h"
#include "log/SecretMasker.h"
#include "platform/FileUrl.h"
#include "settings/AppGlobalSettings.h"
#include "settings/LocalSettings.h"
#include "settings/SettingsPlatform.h"

namespace brivane {

// A namespace-level const array is private to its source file by default; the extern declaration
// in the header is what lets other files link to this one.
const char kHelperExecutableName[] = "brivane-helper";

namespace {

// Keeps the low 32 bits and does not clamp: 4294968096 (2^32 + 800) becomes 800, -20 stays -20,
// and 2147483648 turns into -2147483648.
int narrow(int64_t v) {
  // Two's-complement narrowing, as a 32-bit field takes a wider value.
  return static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

}  // namespace

BrivaneApp::BrivaneApp(const Poco::SharedPtr<AppGlobalSettings>& globalSettings,
                       const Poco::SharedPtr<LocalSettings>& localSettings)
    : m_globalSettings(globalSettings), m_localSettings(localSettings) {}

BrivaneApp::~BrivaneApp() {
  m_localSettings = nullptr;
  m_globalSettings = nullptr;
  m_boundContexts.clear();
  m_routers.clear();
}

void BrivaneApp::OnContextInitialized() {
  CefWindowInfo windowInfo;
  fillWindowInfo(windowInfo, m_localSettings->getWindowGeometry());
  CefRefPtr<BvCefHandler> handler;
  try {
    // Made in a try block of its own because the window below needs the handler as its client; a
    // failure here ends the start-up before any window is asked for.
    handler = new BvCefHandler(m_globalSettings, m_localSettings);
  } catch (const std::exception& e) {
    BRIVANE_LOG_ERROR("OnContextInitialized" << ": Exception: " << e.what());
    // Without a handler there is no window to show or close.
    BvCefHandler::quitWithoutBrowser(std::string("the browser's client could not be made: ") + e.what());
    return;
  }
  try {
    CefBrowserSettings browserSettings;
    fillBrowserSettings(browserSettings);
    std::string loadingPage, url;
    m_globalSettings->getLoadingPagePath(loadingPage);
    pathToFileUrl(loadingPage, url);
    BRIVANE_LOG_INFO("Loading initial html using URL: " << bv_transfers::maskSecrets(url));
    // Creation is asynchronous: true means that the request was accepted, not that the window
    // exists already. The page is given as a file URL because the settings hold a plain path.
    m_browserRequested = CefBrowserHost::CreateBrowser(windowInfo, handler.get(), url, browserSettings, nullptr);
    if (!m_browserRequested) {
      // Nothing will ever close: the loop has to end by itself.
      BRIVANE_LOG_ERROR("OnContextInitialized" << ": the browser window could not be created");
      BvCefHandler::quitWithoutBrowser("the browser window could not be created (see the messages above)");
    }
  } catch (const std::exception& e) {
    BRIVANE_LOG_ERROR("OnContextInitialized" << ": Exception: " << e.what());
  }
}

// Runs once per render process, before any script context exists. The rule has to be in place by
// then, since bridgesAllowed refuses every frame while m_rule is null.
void BrivaneApp::OnWebKitInitialized() {
  try {
    m_rule.reset(new NavigationRule(makeNavigationRule(*m_globalSettings)));
    // Fills the registry that the loop below walks, so it must come first. With false the entries
    // carry names without handlers, and names are all that the renderer side needs.
    registerQueryHandlers(false);
    for (auto& entry : CQueryHandlersRegistry::getInstance()->getHandlers()) {
      CefMessageRouterConfig config;
      // The registry key becomes the name of the JavaScript function that pages call, so the
      // browser side has to set up its router with the same name for queries to be matched.
      config.js_query_function = entry.first;
      CefRefPtr<CefMessageRouterRendererSide> router = CefMessageRouterRendererSide::Create(config);
      if (router) m_routers.push_back(router);
    }
  } catch (const std::exception& e) {
    BRIVANE_LOG_ERROR("OnWebKitInitialized" << ": Exception: " << e.what());
  }
}

// The null checks come first because the later conditions call through these pointers. The URL is
// read at the moment of the call, so the answer can change when the frame navigates.
bool BrivaneApp::bridgesAllowed(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) const {
  if (!m_rule || !browser || !frame || browser->IsPopup() || !frame->IsMain()) return false;
  return m_rule->mayUseBridges(frame->GetURL().ToString());
}

void BrivaneApp::OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                  CefRefPtr<CefV8Context> context) {
  // Other frames and pop-ups get no bridges: their calls never leave this
  // process (and the browser side refuses any that would).
  if (!bridgesAllowed(browser, frame)) return;
  // Recorded before the routers see it, so a router that throws halfway does not stop the later
  // release from reaching them.
  m_boundContexts.push_back(context);
  try {
    for (auto& router : m_routers) router->OnContextCreated(browser, frame, context);
  } catch (const std::exception& e) {
    BRIVANE_LOG_ERROR("OnContextCreated" << ": Exception: " << e.what());
  }
}

// Looks the context up in m_boundContexts instead of asking bridgesAllowed again, because the
// frame's URL may differ from the one it had at creation.
void BrivaneApp::OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefV8Context> context) {
  bool bound = false;
  for (auto it = m_boundContexts.begin(); it != m_boundContexts.end(); ++it) {
    // IsSame compares the underlying script contexts; two CEF wrapper objects can stand for the
    // same one, so comparing pointers could miss a match.
    if ((*it)->IsSame(context)) {
      m_boundContexts.erase(it);
      bound = true;
      // Erasing invalidates the iterator, so the loop must not advance it.
      break;
    }
  }
  if (!bound) return;
  try {
    for (auto& router : m_routers) router->OnContextReleased(browser, frame, context);
  } catch (const std::exception& e) {
    BRIVANE_LOG_ERROR("OnContextReleased" << ": Exception: " << e.what());
  }
}

bool BrivaneApp::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId sourceProcess,
                                          CefRefPtr<CefProcessMessage> message) {
  bool handled = false;
  try {
    for (auto& router : m_routers) {
      // The loop does not stop at the first router that accepts the message; the result is true if
      // at least one did, and false for a message that none knows.
      if (router->OnProcessMessageReceived(browser, sourceProcess, message)) handled = true;
    }
  } catch (const std::exception& e) {
    BRIVANE_LOG_ERROR("OnProcessMessageReceived" << ": Exception: " << e.what());
    return false;
  }
  return handled;
}

// The result is meant for CefInitialize, which reads these values once, so it has to be filled
// before that call.
void fillCefSettings(const Poco::SharedPtr<AppGlobalSettings>& globalSettings, CefSettings& settings) {
  std::string text;
  globalSettings->getCacheDir(text);
  settings.cache_path = text;
  settings.persist_session_cookies = 1;
  globalSettings->getUserAgent(text);
  settings.user_agent = text;
  globalSettings->getBrowserLogPath(text);
  settings.log_file = text;
  settings.log_severity = LOGSEVERITY_INFO;
  // The render side runs in the helper beside this executable.
  std::string self = settings_platform::selfExecutablePath();
  // With an empty path browser_subprocess_path stays unset, and the browser library then starts
  // this same executable for its subprocesses.
  if (!self.empty()) {
    Poco::Path helper(self);
    // Replaces only the last path component: /opt/app/main gives /opt/app/brivane-helper.
    helper.setFileName(kHelperExecutableName);
    settings.browser_subprocess_path = helper.toString();
  }
}

void fillWindowInfo(CefWindowInfo& windowInfo, const WindowGeometry& geometry) {
  windowInfo.window_name = "Brivane";
  windowInfo.x = narrow(geometry.left);
  windowInfo.y = narrow(geometry.top);
  windowInfo.width = narrow(geometry.width);
  windowInfo.height = narrow(geometry.height);
  windowInfo.hidden = 0;
  // No parent makes it a top-level window of its own.
  windowInfo.parent_view = nullptr;
}

// Fields not named here keep STATE_DEFAULT, which leaves the choice to the browser library.
void fillBrowserSettings(CefBrowserSettings& browserSettings) {
  browserSettings.javascript = STATE_ENABLED;
  browserSettings.local_storage = STATE_ENABLED;
  browserSettings.javascript_access_clipboard = STATE_ENABLED;
}

NavigationRule makeNavigationRule(const AppGlobalSettings& globalSettings) {
  std::string base, path, loading, error, loadingUrl, errorUrl;
  globalSettings.getAppBaseUrl(base);
  globalSettings.getAppPath(path);
  globalSettings.getLoadingPagePath(loading);
  globalSettings.getErrorPagePath(error);
  // The rule is later asked with a frame's URL, so the two local pages must be in URL form as well
  // to be comparable.
  pathToFileUrl(loading, loadingUrl);
  pathToFileUrl(error, errorUrl);
  return NavigationRule(joinAppUrl(base, path), {loadingUrl, errorUrl});
}

}  // namespace brivane
