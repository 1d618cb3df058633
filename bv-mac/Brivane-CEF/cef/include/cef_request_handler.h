#ifndef BV_CEF_INCLUDE_CEF_REQUEST_HANDLER_H_
#define BV_CEF_INCLUDE_CEF_REQUEST_HANDLER_H_

#include "include/cef_base.h"
#include "include/cef_browser.h"
#include "include/cef_request.h"

class CefRequestHandler : public virtual CefBaseRefCounted {
 public:
  typedef cef_termination_status_t TerminationStatus;

  // Before a frame navigates (redirects included); return true to cancel
  // the navigation, which keeps the current page.
  virtual bool OnBeforeBrowse(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                              CefRefPtr<CefRequest> /*request*/, bool /*is_redirect*/) {
    return false;
  }
  // The browser's render side ended without being asked to.
  virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser> /*browser*/, TerminationStatus /*status*/) {}
};

#endif  // BV_CEF_INCLUDE_CEF_REQUEST_HANDLER_H_
