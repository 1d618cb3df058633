/*
 * Forwards a page's query and cancel calls to the browser process and runs the answers in the page
 * as script. OnBridgeCall checks a call, notes it in pending_ under its context and request id and
 * sends it; OnProcessMessageReceived looks the same key up again to deliver the reply. A context
 * takes part from OnContextCreated until OnContextReleased, which also cancels the queries it left
 * open.
 */
#include <map>
#include <utility>

#include "include/wrapper/cef_message_router.h"
#include "src/common/bounded_json.h"
#include "src/render/render_runtime.h"
#include "src/wrapper/router_protocol.h"

namespace bv_cef {
namespace {

// Render thread. Carries the page's calls of its function to the browser
// side and the answers back into the page.
class RendererRouter : public CefMessageRouterRendererSide, public BridgeCallSink {
 public:
  // The two message names are built from query_function_, so that member must stay declared before
  // them: members are initialized in declaration order.
  explicit RendererRouter(const CefMessageRouterConfig& config)
      : query_function_(config.js_query_function.ToString()),
        query_name_(query_function_ + kQuerySuffix),
        reply_name_(query_function_ + kReplySuffix) {
    RegisterBridge(query_function_, config.js_cancel_function.ToString(), this);
  }
  // The bridge keeps a plain pointer to this sink, so it has to be withdrawn before the router is
  // gone.
  ~RendererRouter() override { UnregisterBridge(this); }

  int GetContextCount(CefRefPtr<CefBrowser> browser) override {
    int n = 0;
    for (auto& c : contexts_) {
      if (!browser || c.second->GetBrowser()->IsSame(browser)) ++n;
    }
    return n;
  }

  void OnContextCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context> context) override {
    int id = ContextId(context);
    // Id 0 marks a foreign object and is not stored, so OnBridgeCall treats such a context as one
    // without a bridge.
    if (id) contexts_[id] = context;
  }

  void OnContextReleased(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context> context) override {
    int id = ContextId(context);
    contexts_.erase(id);
    // The browser side hears that the context's queries are over.
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->first.first == id) {
        SendToBrowser(context, kCancelKind, id, it->first.second, std::string(), false);
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
  }

  bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override {
    if (!message || source != PID_BROWSER || message->GetName().ToString() != reply_name_) return false;
    CefRefPtr<CefListValue> a = message->GetArgumentList();
    // Slot 3 is missing from the check because its type follows the success flag: a string on
    // success, an int on failure.
    if (a->GetSize() != 6 || a->GetType(0) != VTYPE_INT || a->GetType(1) != VTYPE_INT || a->GetType(2) != VTYPE_BOOL ||
        a->GetType(4) != VTYPE_STRING || a->GetType(5) != VTYPE_BOOL) {
      return true;
    }
    std::pair<int, int> key(a->GetInt(0), a->GetInt(1));
    auto it = pending_.find(key);
    auto ctx = contexts_.find(key.first);
    // A reply to a query that was canceled or whose context was released is taken and dropped.
    if (it == pending_.end() || ctx == contexts_.end()) return true;
    bool success = a->GetBool(2);
    bool done = a->GetBool(5);
    // Erased before the script runs: if the page calls the bridge again during delivery, the
    // finished query no longer counts as open.
    if (done) pending_.erase(it);
    // Both texts go through WriteJson to become quoted literals; pasted in raw, a quote in a
    // response would end the string early. Request 7 answered with ok gives
    // window.__bvRouterDeliver(7,true,"ok","",true).
    Json::Value first = success ? Json::Value(a->GetString(3).ToString()) : Json::Value(a->GetInt(3));
    std::string code = "window.__bvRouterDeliver(" + std::to_string(key.second) + "," + (success ? "true" : "false") +
                       "," + WriteJson(first) + "," + WriteJson(Json::Value(a->GetString(4).ToString())) + "," +
                       (done ? "true" : "false") + ")";
    EvaluateInContext(ctx->second, code);
    return true;
  }

  void OnBridgeCall(CefRefPtr<CefV8Context> context, const Json::Value& call) override {
    int ctx = ContextId(context);
    // The values come from the page, so types are tested before they are read. A call without a
    // positive int id is ignored, as there is no request to answer.
    if (!call["id"].isInt() || call["id"].asInt() <= 0 || !call["k"].isString()) return;
    int request_id = call["id"].asInt();
    if (!contexts_.count(ctx)) {
      // A context the application gave no bridge to: its queries fail at
      // once instead of waiting for an answer that never comes.
      if (call["k"].asString() == "q") {
        EvaluateInContext(context, "window.__bvRouterDeliver(" + std::to_string(request_id) +
                                       ",false,-1,\"The query has been canceled\",true)");
      }
      return;
    }
    std::pair<int, int> key(ctx, request_id);
    if (call["k"].asString() == "q") {
      // A second query under an id still open is ignored: one key could not tell their replies
      // apart.
      if (!call["r"].isString() || pending_.count(key)) return;
      // The map serves as a set; its value is not read.
      pending_[key] = true;
      // A missing or non-boolean "p" counts as not persistent.
      SendToBrowser(context, kQueryKind, ctx, request_id, call["r"].asString(),
                    call["p"].isBool() && call["p"].asBool());
    } else if (call["k"].asString() == "c") {
      // Sent just when the query was still open, so a repeated cancel or one after the final
      // answer does nothing.
      if (pending_.erase(key)) SendToBrowser(context, kCancelKind, ctx, request_id, std::string(), false);
    }
  }

 private:
  void SendToBrowser(CefRefPtr<CefV8Context> context, int kind, int ctx, int request_id, const std::string& request,
                     bool persistent) {
    CefRefPtr<CefBrowser> browser = context->GetBrowser();
    CefRefPtr<CefFrame> frame = context->GetFrame();
    // The message needs both: the browser to send it through and the frame for slot 5.
    if (!browser || !frame) return;
    CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create(query_name_);
    CefRefPtr<CefListValue> a = m->GetArgumentList();
    a->SetInt(0, kind);
    a->SetInt(1, ctx);
    a->SetInt(2, request_id);
    a->SetString(3, request);
    a->SetBool(4, persistent);
    a->SetDouble(5, static_cast<double>(frame->GetIdentifier()));
    browser->SendProcessMessage(PID_BROWSER, m);
  }

  const std::string query_function_;
  const std::string query_name_;
  const std::string reply_name_;
  std::map<int, CefRefPtr<CefV8Context>> contexts_;  // by context id
  std::map<std::pair<int, int>, bool> pending_;       // (context id, request id)
  IMPLEMENT_REFCOUNTING(RendererRouter);
};

}  // namespace
}  // namespace bv_cef

// Returns null when either function name is empty or both are the same.
CefRefPtr<CefMessageRouterRendererSide> CefMessageRouterRendererSide::Create(const CefMessageRouterConfig& config) {
  if (!bv_cef::ValidRouterConfig(config.js_query_function.ToString(), config.js_cancel_function.ToString())) {
    return nullptr;
  }
  return new bv_cef::RendererRouter(config);
}
