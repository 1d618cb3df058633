#ifndef BV_CEF_INCLUDE_CEF_V8_H_
#define BV_CEF_INCLUDE_CEF_V8_H_

#include "include/cef_base.h"

class CefBrowser;
class CefFrame;

// One JavaScript context of a frame, as seen from the render process.
// Opaque: the message routers use it to tell contexts apart.
class CefV8Context : public virtual CefBaseRefCounted {
 public:
  virtual bool IsValid() = 0;
  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  virtual CefRefPtr<CefFrame> GetFrame() = 0;
  virtual bool IsSame(CefRefPtr<CefV8Context> that) = 0;
};

#endif  // BV_CEF_INCLUDE_CEF_V8_H_
