#ifndef BV_CEF_SRC_RENDER_RENDER_RUNTIME_H_
#define BV_CEF_SRC_RENDER_RENDER_RUNTIME_H_

#include <json/json.h>

#include <string>

#include "include/cef_v8.h"

namespace bv_cef {

// What the render-side message routers reach of their render process.
// Render thread only.
class BridgeCallSink {
 public:
  virtual ~BridgeCallSink() {}
  // The page called one of the sink's functions in context; call holds
  // the page's arguments ("k": "q" query or "c" cancel, "id", "r", "p").
  virtual void OnBridgeCall(CefRefPtr<CefV8Context> context, const Json::Value& call) = 0;
};

// Registers the window functions query_function and cancel_function for
// every page of this process; made known to the browser process when the
// render process reports ready (so routers are made in
// OnWebKitInitialized). sink is not owned; Unregister before it goes.
void RegisterBridge(const std::string& query_function, const std::string& cancel_function, BridgeCallSink* sink);
void UnregisterBridge(BridgeCallSink* sink);

// Runs code in the page context; false when the context is gone.
bool EvaluateInContext(CefRefPtr<CefV8Context> context, const std::string& code);
// The context's id in its page, 0 for a foreign object.
int ContextId(CefRefPtr<CefV8Context> context);

}  // namespace bv_cef

#endif  // BV_CEF_SRC_RENDER_RENDER_RUNTIME_H_
