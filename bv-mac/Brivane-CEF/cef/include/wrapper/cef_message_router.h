#ifndef BV_CEF_INCLUDE_WRAPPER_CEF_MESSAGE_ROUTER_H_
#define BV_CEF_INCLUDE_WRAPPER_CEF_MESSAGE_ROUTER_H_

#include <cstdint>

#include "include/cef_base.h"
#include "include/cef_browser.h"
#include "include/cef_frame.h"
#include "include/cef_process_message.h"
#include "include/cef_v8.h"

// Query routing between a page and the browser process. In each page the
// render-side router defines two functions on window:
//
//   var id = window[js_query_function]({request: "text", persistent: false,
//       onSuccess: function(response) {}, onFailure: function(code, text) {}});
//   window[js_cancel_function](id);
//
// The browser-side router hands every query to its handlers in order until
// one takes it. A query that no handler takes fails with -1 "The query has
// been canceled". A query gets exactly one answer unless it is persistent,
// which may get any number of successes until a failure or a cancel. Queries
// still pending are cancelled (handlers hear OnQueryCanceled, the page hears
// nothing more) when their frame navigates, their context goes, the browser
// closes or its render side ends.
struct CefMessageRouterConfig {
  CefMessageRouterConfig() : js_query_function("cefQuery"), js_cancel_function("cefQueryCancel") {}
  CefString js_query_function;
  CefString js_cancel_function;
};

// Browser process, UI thread.
class CefMessageRouterBrowserSide : public virtual CefBaseRefCounted {
 public:
  class Callback : public virtual CefBaseRefCounted {
   public:
    // Answers the query; for a persistent query, once per call.
    virtual void Success(const CefString& response) = 0;
    // Ends the query with a failure; later answers are dropped.
    virtual void Failure(int error_code, const CefString& error_message) = 0;
  };

  class Handler {
   public:
    typedef CefMessageRouterBrowserSide::Callback Callback;
    virtual ~Handler() {}
    // frame is the frame the query came from (IsMain, GetURL; the
    // browser's IsPopup). Return true to take the query and answer it
    // through callback, now or later.
    virtual bool OnQuery(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/, int64_t /*query_id*/,
                         const CefString& /*request*/, bool /*persistent*/, CefRefPtr<Callback> /*callback*/) {
      return false;
    }
    virtual void OnQueryCanceled(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/, int64_t /*query_id*/) {}
  };

  // Null when the configuration's function names are empty or equal.
  static CefRefPtr<CefMessageRouterBrowserSide> Create(const CefMessageRouterConfig& config);

  // handler is not owned; it must stay until removed. False when already
  // added.
  virtual bool AddHandler(Handler* handler, bool first) = 0;
  // Cancels the handler's pending queries; false when it was not added.
  virtual bool RemoveHandler(Handler* handler) = 0;
  // Cancels pending queries of browser (null: all) and handler (null: all).
  virtual void CancelPending(CefRefPtr<CefBrowser> browser, Handler* handler) = 0;
  virtual int GetPendingCount(CefRefPtr<CefBrowser> browser, Handler* handler) = 0;

  // To be called from the client's callbacks of the same names.
  virtual void OnBeforeClose(CefRefPtr<CefBrowser> browser) = 0;
  virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser) = 0;
  virtual void OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) = 0;
  virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source_process,
                                        CefRefPtr<CefProcessMessage> message) = 0;
};

// Render process, render thread.
class CefMessageRouterRendererSide : public virtual CefBaseRefCounted {
 public:
  // Null when the configuration's function names are empty or equal.
  static CefRefPtr<CefMessageRouterRendererSide> Create(const CefMessageRouterConfig& config);

  // Contexts of browser (null: all) with the functions defined.
  virtual int GetContextCount(CefRefPtr<CefBrowser> browser) = 0;

  // To be called from the render-process handler's callbacks of the same
  // names. A context never handed to OnContextCreated still shows the
  // functions, but its queries fail at once with -1.
  virtual void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                CefRefPtr<CefV8Context> context) = 0;
  virtual void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                 CefRefPtr<CefV8Context> context) = 0;
  virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source_process,
                                        CefRefPtr<CefProcessMessage> message) = 0;
};

#endif  // BV_CEF_INCLUDE_WRAPPER_CEF_MESSAGE_ROUTER_H_
