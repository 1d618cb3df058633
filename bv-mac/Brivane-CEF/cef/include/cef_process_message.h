#ifndef BV_CEF_INCLUDE_CEF_PROCESS_MESSAGE_H_
#define BV_CEF_INCLUDE_CEF_PROCESS_MESSAGE_H_

#include "include/cef_base.h"
#include "include/cef_values.h"

// A named message with an argument list, sent between the browser process
// and a browser's render process.
class CefProcessMessage : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefProcessMessage> Create(const CefString& name);

  virtual bool IsValid() = 0;
  virtual bool IsReadOnly() = 0;
  virtual CefRefPtr<CefProcessMessage> Copy() = 0;
  virtual CefString GetName() = 0;
  virtual CefRefPtr<CefListValue> GetArgumentList() = 0;
};

#endif  // BV_CEF_INCLUDE_CEF_PROCESS_MESSAGE_H_
