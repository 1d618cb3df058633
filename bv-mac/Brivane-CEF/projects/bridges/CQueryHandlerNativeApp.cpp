/*
 * Serves the page's requests to the application itself: start and exit notices, opening a URL,
 * copying text, and keeping the machine awake. Each query is answered with null, so failures show
 * in the log at most. The bridge adds at most one hold to a shared sleep counter and remembers it
 * in m_holdingSleep; stopping, application exit, page navigation and destruction give it back
 * through releaseSleepHold.
 */
#include "bridges/CQueryHandlerNativeApp.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "bridge/CQueryHandlersRegistry.h"
#include "bridge/IWebAppLifeCycleCallback.h"
#include "bridge/QueryHandlerNames.h"
#include "bridges/ModalDialogScope.h"
#include "bv-transfers/CSingleton.h"
#include "bv-transfers/CSleepPreventerCounterProxy.h"
#include "log/AppLog.h"
#include "log/SecretMasker.h"
#include "platform/IClipboard.h"
#include "platform/IOsFileExplorer.h"
#include "platform/PlatformFactory.h"
#include "platform/UrlPolicy.h"

namespace brivane {

void SleepHoldCounter::increment() {
  bv_transfers::CSingleton<bv_transfers::CSleepPreventerCounterProxy>::getInstance()->sleepCounterIncrement();
}

void SleepHoldCounter::decrement() {
  bv_transfers::CSingleton<bv_transfers::CSleepPreventerCounterProxy>::getInstance()->sleepCounterDecrement();
}

SleepHoldCounter& SleepHoldCounter::system() {
  // Allocated once and not deleted, so the reference stays valid for bridges destroyed late in the
  // program's exit.
  static SleepHoldCounter* const counter = new SleepHoldCounter();
  return *counter;
}

CQueryHandlerNativeApp::CQueryHandlerNativeApp()
    : CQueryHandlerNativeApp(PlatformFactory::system(), SleepHoldCounter::system()) {}

CQueryHandlerNativeApp::CQueryHandlerNativeApp(PlatformFactory& platform, SleepHoldCounter& sleepCounter)
    : m_platform(platform), m_sleepCounter(sleepCounter) {
  registerMethod("onAppReady", &CQueryHandlerNativeApp::onAppReady);
  registerMethod("onAppExit", &CQueryHandlerNativeApp::onAppExit);
  registerMethod("openURL", &CQueryHandlerNativeApp::openURL);
  registerMethod("copyToClipboard", &CQueryHandlerNativeApp::copyToClipboard);
  registerMethod("startPreventingSleep", &CQueryHandlerNativeApp::startPreventingSleep);
  registerMethod("stopPreventingSleep", &CQueryHandlerNativeApp::stopPreventingSleep);
}

CQueryHandlerNativeApp::~CQueryHandlerNativeApp() { releaseSleepHold(); }

bool CQueryHandlerNativeApp::OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64_t queryId,
                                     const CefString& request, bool persistent, CefRefPtr<Callback> callback) {
  // Keeps a registered bridge alive until the query returns, even if the registry drops it
  // meanwhile.
  const Poco::SharedPtr<IQueryHandler> self = findRegisteredBridge(this);
  return CQueryHandlerBase::OnQuery(browser, frame, queryId, request, persistent, callback);
}

void CQueryHandlerNativeApp::setContext(const HandlerContext& context) { m_lifeCycle = context.lifeCycleCallback; }

void CQueryHandlerNativeApp::onPageNavigation() { releaseSleepHold(); }

// Lets code without a pointer to the bridge report a navigation. It does nothing when no bridge is
// registered under the name or the entry is of another class.
void CQueryHandlerNativeApp::notifyPageNavigation() {
  auto& handlers = CQueryHandlersRegistry::getInstance()->getHandlers();
  const auto entry = handlers.find(kNativeAppBridgeName);
  if (entry == handlers.end() || entry->second.isNull()) return;
  if (auto* bridge = dynamic_cast<CQueryHandlerNativeApp*>(entry->second.get())) bridge->onPageNavigation();
}

void CQueryHandlerNativeApp::releaseSleepHold() {
  if (!m_holdingSleep) return;
  // Cleared before the decrement, so if that throws, a later call does not decrement again. The
  // exception stops here because the destructor calls this method, and one leaving a destructor
  // would end the program.
  m_holdingSleep = false;
  try {
    m_sleepCounter.decrement();
  } catch (const std::exception&) {
  }
}

Json::Value CQueryHandlerNativeApp::onAppReady(const Json::Value&) {
  BRIVANE_LOG_INFO("QueryHandlerNativeApp: App ready");
  if (m_lifeCycle) m_lifeCycle->onStartup();
  return Json::Value();
}

Json::Value CQueryHandlerNativeApp::onAppExit(const Json::Value&) {
  BRIVANE_LOG_INFO("QueryHandlerNativeApp: onAppExit called");
  // The hold is given back before the shutdown callback runs, so it does not depend on what that
  // callback does.
  releaseSleepHold();
  if (m_lifeCycle) m_lifeCycle->onShutdown();
  return Json::Value();
}

Json::Value CQueryHandlerNativeApp::openURL(const Json::Value& params) {
  std::unique_ptr<IOsFileExplorer> explorer(m_platform.createOsFileExplorer());
  if (!explorer) return Json::Value();
  // JsonCpp reads an absent "url" as null and null as empty text, so both cases reach the first
  // branch.
  const std::string url = params["url"].asString();
  if (url.empty()) {
    BRIVANE_LOG_ERROR("openURL" << ": URL passed is empty or not specified!");
  } else if (!isOpenableUrl(url)) {
    // The page's text goes no further than its scheme, not even into the log.
    const std::string scheme = urlScheme(url);
    std::string why = "; only http and https are opened";
    if (scheme == "http" || scheme == "https") {
      const bool plain = std::none_of(url.begin(), url.end(), [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        // Bytes 0x21 to 0x7E count as plain. A space (0x20), DEL (0x7F) or the first UTF-8 byte of
        // "é" (0xC3) selects the second reason; otherwise an http or https URL is reported as
        // having no host.
        return u <= 0x20 || u >= 0x7F;
      });
      why = plain ? "; it names no host" : "; it holds a blank, a control character or a non-ASCII byte";
    }
    BRIVANE_LOG_ERROR("openURL" << ": refused to open a URL "
                                << (scheme.empty() ? std::string("without a scheme") : "of scheme " + scheme)
                                << why);
  } else if (!explorer->openURL(url)) {
    BRIVANE_LOG_ERROR("openURL" << ": failed to open URL: " << bv_transfers::maskSecrets(url));
  }
  return Json::Value();
}

Json::Value CQueryHandlerNativeApp::copyToClipboard(const Json::Value& params) {
  const std::string value = params["value"].asString();
  // A copy requested while this bridge is still busy with another is dropped, not queued: the text
  // of the first one stands.
  ModalDialogScope scope(this, &m_copying);
  if (!scope.entered()) {
    BRIVANE_LOG_WARNING("copyToClipboard: a copy is under way; this one is dropped");
    return Json::Value();
  }
  std::unique_ptr<IClipboard> clipboard(m_platform.createClipboard());
  if (clipboard) clipboard->setText(value);
  return Json::Value();
}

Json::Value CQueryHandlerNativeApp::startPreventingSleep(const Json::Value&) {
  // Repeated starts count once: start, start, stop changes the counter by +1 and then -1, leaving
  // no hold behind.
  if (m_holdingSleep) return Json::Value();
  try {
    m_sleepCounter.increment();
    // Set only after the increment has returned; if it throws, no hold is recorded and nothing is
    // given back later.
    m_holdingSleep = true;
  } catch (const std::exception&) {
  }
  return Json::Value();
}

Json::Value CQueryHandlerNativeApp::stopPreventingSleep(const Json::Value&) {
  releaseSleepHold();
  return Json::Value();
}

}  // namespace brivane
