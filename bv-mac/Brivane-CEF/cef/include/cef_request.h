#ifndef BV_CEF_INCLUDE_CEF_REQUEST_H_
#define BV_CEF_INCLUDE_CEF_REQUEST_H_

#include "include/cef_base.h"

// A URL request: what a navigation asks for, or what LoadRequest loads.
// Requests handed to OnBeforeBrowse are read-only.
class CefRequest : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefRequest> Create();

  virtual bool IsReadOnly() = 0;
  virtual CefString GetURL() = 0;
  virtual void SetURL(const CefString& url) = 0;
  virtual CefString GetMethod() = 0;
  virtual void SetMethod(const CefString& method) = 0;
};

#endif  // BV_CEF_INCLUDE_CEF_REQUEST_H_
