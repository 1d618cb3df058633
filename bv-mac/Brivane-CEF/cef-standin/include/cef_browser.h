/*
 * Declares abstract, reference-counted interfaces for a browser and its frames; virtual
 * inheritance lets a class that implements both share a single CefBaseRefCounted base.
 */
#ifndef BRIVANE_CEF_STANDIN_CEF_BROWSER_H_
#define BRIVANE_CEF_STANDIN_CEF_BROWSER_H_

#include "include/cef_base.h"

class CefFrame : public virtual CefBaseRefCounted {
 public:
  virtual bool IsMain() = 0;
  virtual CefString GetURL() = 0;
  virtual void ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) = 0;
};

class CefBrowser : public virtual CefBaseRefCounted {
 public:
  virtual int GetIdentifier() = 0;
  virtual bool IsPopup() = 0;
  virtual CefRefPtr<CefFrame> GetMainFrame() = 0;
};

#endif  // BRIVANE_CEF_STANDIN_CEF_BROWSER_H_
