#ifndef BRIVANE_BRIDGE_HANDLER_CONTEXT_H_
#define BRIVANE_BRIDGE_HANDLER_CONTEXT_H_

#include <functional>
#include <string>

#include <Poco/SharedPtr.h>

#include "bv-transfers/CDownloadManager.h"
#include "bv-transfers/CUploadManager.h"
#include "include/cef_browser.h"

namespace brivane {

class IWebAppLifeCycleCallback;

// What the client handler gives every query and message handler once the
// main browser exists. A handler copies what it needs; the manager pointers
// it keeps are what keep the managers alive.
struct HandlerContext {
  CefRefPtr<CefBrowser> browser;                       // The main browser.
  IWebAppLifeCycleCallback* lifeCycleCallback = nullptr;  // Not owned.
  Poco::SharedPtr<bv_transfers::CUploadManager> uploadManager;
  Poco::SharedPtr<bv_transfers::CDownloadManager> downloadManager;
  // Whether the page at that URL may get the bridges' events; empty: every
  // page. Called on the UI thread.
  std::function<bool(const std::string& url)> pageMayUseBridges;
};

}  // namespace brivane

#endif  // BRIVANE_BRIDGE_HANDLER_CONTEXT_H_
