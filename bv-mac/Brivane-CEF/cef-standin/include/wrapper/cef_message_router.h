#ifndef BRIVANE_CEF_STANDIN_WRAPPER_CEF_MESSAGE_ROUTER_H_
#define BRIVANE_CEF_STANDIN_WRAPPER_CEF_MESSAGE_ROUTER_H_

#include <cstdint>

#include "include/cef_browser.h"

class CefMessageRouterBrowserSide : public virtual CefBaseRefCounted {
 public:
  // Answers one query, once.
  class Callback : public virtual CefBaseRefCounted {
   public:
    virtual void Success(const CefString& response) = 0;
    virtual void Failure(int error_code, const CefString& error_message) = 0;
  };

  class Handler {
   public:
    typedef CefMessageRouterBrowserSide::Callback Callback;

    virtual ~Handler() {}
    // False: not handled here (the router fails the query when no handler
    // takes it).
    virtual bool OnQuery(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int64_t, const CefString&,
                         bool, CefRefPtr<Callback>) {
      return false;
    }
    virtual void OnQueryCanceled(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int64_t) {}
  };
};

#endif  // BRIVANE_CEF_STANDIN_WRAPPER_CEF_MESSAGE_ROUTER_H_
