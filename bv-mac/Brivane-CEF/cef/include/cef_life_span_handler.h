#ifndef BV_CEF_INCLUDE_CEF_LIFE_SPAN_HANDLER_H_
#define BV_CEF_INCLUDE_CEF_LIFE_SPAN_HANDLER_H_

#include "include/cef_base.h"
#include "include/cef_browser.h"

// Life span of browsers; UI thread. OnBeforeClose comes exactly once per
// browser that OnAfterCreated announced.
class CefLifeSpanHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnAfterCreated(CefRefPtr<CefBrowser> /*browser*/) {}
  // Return true to keep the window (the close stops there).
  virtual bool DoClose(CefRefPtr<CefBrowser> /*browser*/) { return false; }
  virtual void OnBeforeClose(CefRefPtr<CefBrowser> /*browser*/) {}
};

#endif  // BV_CEF_INCLUDE_CEF_LIFE_SPAN_HANDLER_H_
