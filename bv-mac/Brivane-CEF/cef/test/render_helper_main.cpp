// The render-side helper of the layer's tests: one renderer router per
// bridge name, and a "ping" message answered with "pong".
#include <list>

#include "include/cef_app.h"
#include "include/wrapper/cef_message_router.h"
#include "test/bridge_names.h"

namespace {

// Serves as the render process of the tests: main gives one app object to CefExecuteProcess, and
// that object is also its own render process handler. WebKit's initialization fills the router
// list, which contexts and messages then pass through. A context created before the list is filled
// would get no bridges.
class HelperApp : public CefApp, public CefRenderProcessHandler {
 public:
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

  void OnWebKitInitialized() override {
    for (const char* name : bv_cef_test::kBridgeNames) {
      CefMessageRouterConfig config;
      // Only the query function differs between routers. The cancel function keeps its default
      // name, so the bridges share one.
      config.js_query_function = name;
      routers_.push_back(CefMessageRouterRendererSide::Create(config));
    }
  }
  void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override {
    // Pages named "unbound" get no bridges, as an application refuses some.
    if (frame->GetURL().ToString().find("unbound") != std::string::npos) return;
    for (auto& r : routers_) r->OnContextCreated(browser, frame, context);
  }
  void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                         CefRefPtr<CefV8Context> context) override {
    for (auto& r : routers_) r->OnContextReleased(browser, frame, context);
  }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override {
    // The pong returns the text along with this side's browser id and popup flag, so the test can
    // compare both processes' view of the browser.
    if (message->GetName().ToString() == "ping") {
      CefRefPtr<CefProcessMessage> pong = CefProcessMessage::Create("pong");
      pong->GetArgumentList()->SetString(0, message->GetArgumentList()->GetString(0));
      pong->GetArgumentList()->SetInt(1, browser->GetIdentifier());
      pong->GetArgumentList()->SetBool(2, browser->IsPopup());
      browser->SendProcessMessage(PID_BROWSER, pong);
      return true;
    }
    bool handled = false;
    // The call stands left of || so that each router sees the message; the other way round, the
    // first success would skip the rest.
    for (auto& r : routers_) handled = r->OnProcessMessageReceived(browser, source, message) || handled;
    return handled;
  }

 private:
  std::list<CefRefPtr<CefMessageRouterRendererSide>> routers_;
  IMPLEMENT_REFCOUNTING(HelperApp);
};

}  // namespace

int main(int argc, char** argv) {
  CefMainArgs args(argc, argv);
  CefRefPtr<HelperApp> app(new HelperApp);
  // The result becomes the exit status, so -1 is seen by a parent as 255.
  return CefExecuteProcess(args, app.get(), nullptr);
}
