/*
 * Takes a page's queries from the render process, offers each to the registered handlers in list
 * order and sends the answers back. A query is stored in pending_ under a fresh id before a
 * handler sees it, and it leaves through an answer, a cancel message from the page or Cancel. The
 * callback given to a handler carries just that id, so an answer that comes after the query ended
 * finds no entry and goes nowhere. pending_ and handlers_ have no lock: calls belong on the UI
 * thread, and Answer moves itself there when it starts elsewhere.
 */
#include <algorithm>
#include <map>
#include <vector>

#include "include/wrapper/cef_closure_task.h"
#include "include/wrapper/cef_message_router.h"
#include "src/wrapper/router_protocol.h"

namespace bv_cef {
namespace {

class BrowserRouter;

// The answer of one query; any thread (answers go to the UI thread).
// Answers after the query ended are dropped.
class QueryCallback : public CefMessageRouterBrowserSide::Callback {
 public:
  QueryCallback(BrowserRouter* router, int64_t query_id) : router_(router), query_id_(query_id) {}
  void Success(const CefString& response) override;
  void Failure(int error_code, const CefString& error_message) override;

 private:
  // A counted reference: a handler may keep the callback for long, and its answer still needs a
  // router to look the id up in.
  CefRefPtr<BrowserRouter> router_;
  const int64_t query_id_;
  IMPLEMENT_REFCOUNTING(QueryCallback);
};

// UI thread. Every query of the page ends in one answer (or, persistent,
// in any number of successes and one final failure or cancel): a handler's
// answer, the router's failure when no handler takes it, or a cancel.
class BrowserRouter : public CefMessageRouterBrowserSide {
 public:
  explicit BrowserRouter(const CefMessageRouterConfig& config)
      : query_name_(config.js_query_function.ToString() + kQuerySuffix),
        reply_name_(config.js_query_function.ToString() + kReplySuffix) {}

  // Returns false for null or for a handler already listed, which keeps its old place. The list
  // order is the order in which handlers are offered a query.
  bool AddHandler(Handler* handler, bool first) override {
    if (!handler || std::find(handlers_.begin(), handlers_.end(), handler) != handlers_.end()) return false;
    if (first) {
      handlers_.insert(handlers_.begin(), handler);
    } else {
      handlers_.push_back(handler);
    }
    return true;
  }

  bool RemoveHandler(Handler* handler) override {
    auto it = std::find(handlers_.begin(), handlers_.end(), handler);
    if (it == handlers_.end()) return false;
    // Off the list before Cancel calls out, so a handler that re-enters the router from
    // OnQueryCanceled is already unregistered.
    handlers_.erase(it);
    Cancel(nullptr, handler, -1, true);
    return true;
  }

  void CancelPending(CefRefPtr<CefBrowser> browser, Handler* handler) override {
    Cancel(browser, handler, -1, true);
  }

  int GetPendingCount(CefRefPtr<CefBrowser> browser, Handler* handler) override {
    int n = 0;
    for (auto& q : pending_) {
      if ((!browser || q.second.browser->IsSame(browser)) && (!handler || q.second.handler == handler)) ++n;
    }
    return n;
  }

  // The asking page is going or gone in these three events, so tell_page is false: handlers hear
  // of the cancel, but no reply is sent.
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override { Cancel(browser, nullptr, -1, false); }
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser) override { Cancel(browser, nullptr, -1, false); }
  void OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) override {
    // A main-frame navigation takes every frame's document with it.
    Cancel(browser, nullptr, frame && !frame->IsMain() ? frame->GetIdentifier() : -1, false);
  }

  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override {
    // False leaves the message to someone else. The name is built from the query function, so
    // routers with different functions do not take each other's messages.
    if (!browser || !message || source != PID_RENDERER || message->GetName().ToString() != query_name_) return false;
    CefRefPtr<CefListValue> a = message->GetArgumentList();
    // A message of ours that is malformed is taken and dropped.
    if (a->GetSize() != 6 || a->GetType(0) != VTYPE_INT || a->GetType(1) != VTYPE_INT || a->GetType(2) != VTYPE_INT ||
        a->GetType(3) != VTYPE_STRING || a->GetType(4) != VTYPE_BOOL || a->GetType(5) != VTYPE_DOUBLE) {
      return true;
    }
    int context_id = a->GetInt(1);
    int request_id = a->GetInt(2);
    if (a->GetInt(0) == kCancelKind) {
      // pending_ is keyed by query id, which the page does not know; its cancel names the query by
      // context and request id, hence the search.
      for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        Query& q = it->second;
        if (q.browser->IsSame(browser) && q.context_id == context_id && q.request_id == request_id) {
          // Copied and erased before the handler is called, so a handler that re-enters the router
          // finds the query already ended.
          Query gone = q;
          pending_.erase(it);
          if (gone.handler) gone.handler->OnQueryCanceled(gone.browser, gone.frame, gone.query_id);
          break;
        }
      }
      return true;
    }
    if (a->GetInt(0) != kQueryKind) return true;

    // List values have no 64-bit integer, so the identifier travels as a double, which is exact up
    // to 2^53.
    int64_t frame_identifier = static_cast<int64_t>(a->GetDouble(5));
    CefRefPtr<CefFrame> frame = browser->GetFrame(frame_identifier);
    int64_t query_id = next_query_id_++;
    Query q;
    q.browser = browser;
    q.frame = frame;
    q.query_id = query_id;
    q.context_id = context_id;
    q.request_id = request_id;
    q.persistent = a->GetBool(4);
    q.frame_identifier = frame_identifier;
    if (!frame) {
      // The frame has gone already: nobody will read the answer.
      return true;
    }
    CefString request = a->GetString(3);
    // Copy: a handler may add or remove handlers.
    std::vector<Handler*> handlers = handlers_;
    for (Handler* h : handlers) {
      q.handler = h;
      // Stored before OnQuery because a handler may answer inside the call: Answer must find the
      // entry then. The entry is keyed to the handler being asked, so Cancel can match it.
      pending_[query_id] = q;
      CefRefPtr<Callback> callback(new QueryCallback(this, query_id));
      if (h->OnQuery(browser, frame, query_id, request, q.persistent, callback)) return true;
      // Declined: the next handler is tried under the same query id, with a new entry that names
      // it.
      pending_.erase(query_id);
    }
    // No handler took the query, or none is registered; the page gets a final failure with code -1
    // instead of waiting on.
    SendReply(q, false, CefString(), -1, kCanceledMessage, true);
    return true;
  }

  void Answer(int64_t query_id, bool success, const CefString& response, int code, const CefString& text) {
    if (!CefCurrentlyOn(TID_UI)) {
      // The reference held by the closure keeps the router alive until the task has run.
      CefRefPtr<BrowserRouter> self(this);
      CefPostTask(TID_UI, base::Closure([self, query_id, success, response, code, text] {
        self->Answer(query_id, success, response, code, text);
      }));
      return;
    }
    // Looked up after the move to the UI thread, so a cancel that ran in the meantime wins and the
    // answer is dropped.
    auto it = pending_.find(query_id);
    if (it == pending_.end()) return;
    Query q = it->second;
    // A failure ends any query, a success just a non-persistent one. A persistent query answered
    // success, success, failure sends done as false, false, true and leaves pending_ at the third.
    bool done = !success || !q.persistent;
    if (done) pending_.erase(it);
    SendReply(q, success, response, code, text, done);
  }

 private:
  struct Query {
    CefRefPtr<CefBrowser> browser;
    CefRefPtr<CefFrame> frame;
    int64_t query_id = 0;
    int context_id = 0;
    int request_id = 0;
    bool persistent = false;
    int64_t frame_identifier = 0;
    Handler* handler = nullptr;
  };

  void SendReply(const Query& q, bool success, const CefString& response, int code, const CefString& text, bool done) {
    CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create(reply_name_);
    CefRefPtr<CefListValue> a = m->GetArgumentList();
    a->SetInt(0, q.context_id);
    a->SetInt(1, q.request_id);
    a->SetBool(2, success);
    if (success) {
      a->SetString(3, response);
    } else {
      a->SetInt(3, code);
    }
    a->SetString(4, text);
    a->SetBool(5, done);
    q.browser->SendProcessMessage(PID_RENDERER, m);
  }

  // Ends the pending queries that match (null browser or handler, frame
  // -1: all); tell_page sends the router's failure to the page as well.
  void Cancel(CefRefPtr<CefBrowser> browser, Handler* handler, int64_t frame_identifier, bool tell_page) {
    // Matches are moved out of pending_ first and told afterwards: OnQueryCanceled may come back
    // into the router and change the map, which would break an iteration still under way.
    std::vector<Query> gone;
    for (auto it = pending_.begin(); it != pending_.end();) {
      const Query& q = it->second;
      if ((!browser || q.browser->IsSame(browser)) && (!handler || q.handler == handler) &&
          (frame_identifier < 0 || q.frame_identifier == frame_identifier)) {
        gone.push_back(q);
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
    for (const Query& q : gone) {
      if (tell_page) SendReply(q, false, CefString(), -1, kCanceledMessage, true);
      if (q.handler) q.handler->OnQueryCanceled(q.browser, q.frame, q.query_id);
    }
  }

  const std::string query_name_;
  const std::string reply_name_;
  std::vector<Handler*> handlers_;  // not owned
  std::map<int64_t, Query> pending_;
  int64_t next_query_id_ = 1;
  IMPLEMENT_REFCOUNTING(BrowserRouter);
};

void QueryCallback::Success(const CefString& response) { router_->Answer(query_id_, true, response, 0, CefString()); }

void QueryCallback::Failure(int error_code, const CefString& error_message) {
  router_->Answer(query_id_, false, CefString(), error_code, error_message);
}

}  // namespace
}  // namespace bv_cef

// Returns null when either function name is empty or both are the same.
CefRefPtr<CefMessageRouterBrowserSide> CefMessageRouterBrowserSide::Create(const CefMessageRouterConfig& config) {
  if (!bv_cef::ValidRouterConfig(config.js_query_function.ToString(), config.js_cancel_function.ToString())) {
    return nullptr;
  }
  return new bv_cef::BrowserRouter(config);
}
