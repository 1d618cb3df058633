/*
 * Tells a client that a frame's URL or the browser's title has changed; both methods default to
 * doing nothing, so a subclass overrides either alone.
 */
#ifndef BV_CEF_INCLUDE_CEF_DISPLAY_HANDLER_H_
#define BV_CEF_INCLUDE_CEF_DISPLAY_HANDLER_H_

#include "include/cef_base.h"
#include "include/cef_browser.h"

class CefDisplayHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnAddressChange(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/, const CefString& /*url*/) {}
  virtual void OnTitleChange(CefRefPtr<CefBrowser> /*browser*/, const CefString& /*title*/) {}
};

#endif  // BV_CEF_INCLUDE_CEF_DISPLAY_HANDLER_H_
