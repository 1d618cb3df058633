#ifndef BV_CEF_INCLUDE_CEF_BROWSER_PROCESS_HANDLER_H_
#define BV_CEF_INCLUDE_CEF_BROWSER_PROCESS_HANDLER_H_

#include "include/cef_base.h"

class CefBrowserProcessHandler : public virtual CefBaseRefCounted {
 public:
  // UI thread, once, from the first turn of the message loop.
  virtual void OnContextInitialized() {}
};

#endif  // BV_CEF_INCLUDE_CEF_BROWSER_PROCESS_HANDLER_H_
