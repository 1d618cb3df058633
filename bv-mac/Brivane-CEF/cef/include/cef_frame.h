#ifndef BV_CEF_INCLUDE_CEF_FRAME_H_
#define BV_CEF_INCLUDE_CEF_FRAME_H_

#include <cstdint>

#include "include/cef_base.h"
#include "include/cef_request.h"

class CefBrowser;

// One frame of a browser's page. In the browser process every call may be
// made on the UI thread; in a render process on the render thread.
class CefFrame : public virtual CefBaseRefCounted {
 public:
  // False once the frame has gone from its page.
  virtual bool IsValid() = 0;
  virtual bool IsMain() = 0;
  virtual CefString GetName() = 0;
  // Unique within the browser process, the same in the render process.
  virtual int64_t GetIdentifier() = 0;
  virtual CefRefPtr<CefFrame> GetParent() = 0;
  // The URL of the document the frame shows now.
  virtual CefString GetURL() = 0;
  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;

  // Runs the code in the frame's page; url names the script in error
  // reports. Asynchronous.
  virtual void ExecuteJavaScript(const CefString& code, const CefString& url, int start_line) = 0;
  virtual void LoadURL(const CefString& url) = 0;
  virtual void LoadRequest(CefRefPtr<CefRequest> request) = 0;
};

#endif  // BV_CEF_INCLUDE_CEF_FRAME_H_
