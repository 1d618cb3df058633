#ifndef BV_CEF_INCLUDE_CEF_BROWSER_H_
#define BV_CEF_INCLUDE_CEF_BROWSER_H_

#include <cstdint>
#include <vector>

#include "include/cef_base.h"
#include "include/cef_frame.h"
#include "include/cef_process_message.h"
#include "include/cef_request_context.h"

class CefBrowserHost;
class CefClient;

// A browser: one page target of the browser, with its frames.
class CefBrowser : public virtual CefBaseRefCounted {
 public:
  // Browser process only; null in a render process.
  virtual CefRefPtr<CefBrowserHost> GetHost() = 0;
  virtual bool CanGoBack() = 0;
  virtual bool CanGoForward() = 0;
  virtual void GoBack() = 0;
  virtual void GoForward() = 0;
  virtual void Reload() = 0;
  virtual void StopLoad() = 0;
  // Unique within the browser process (from 1), the same in the render
  // process.
  virtual int GetIdentifier() = 0;
  virtual bool IsSame(CefRefPtr<CefBrowser> that) = 0;
  // True for a window opened by a page (window.open, target=_blank).
  virtual bool IsPopup() = 0;
  virtual bool HasDocument() = 0;
  virtual CefRefPtr<CefFrame> GetMainFrame() = 0;
  virtual CefRefPtr<CefFrame> GetFrame(int64_t identifier) = 0;
  virtual size_t GetFrameCount() = 0;
  virtual void GetFrameIdentifiers(std::vector<int64_t>& identifiers) = 0;
  // To the render process from the browser process and back; false when
  // the other side is not there (the message is dropped).
  virtual bool SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message) = 0;
};

// Answers GetWindowBounds: the window's bounds in screen pixels.
class CefWindowBoundsCallback : public virtual CefBaseRefCounted {
 public:
  // success false: the browser could not tell (the rect is empty then).
  virtual void OnWindowBounds(bool success, const CefRect& bounds) = 0;
};

// The browser-process side of a browser: its window and life span. UI
// thread only, CreateBrowser excepted.
class CefBrowserHost : public virtual CefBaseRefCounted {
 public:
  // Starts creating a browser that shows url; the client's OnAfterCreated
  // tells of it. Callable from any thread once CefInitialize succeeded.
  static bool CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                            const CefString& url, const CefBrowserSettings& settings,
                            CefRefPtr<CefRequestContext> request_context);

  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  // Asks the browser to close: DoClose, then (unless DoClose returned true)
  // the page's beforeunload handlers unless force_close, then
  // OnBeforeClose. A page that refuses to unload keeps the browser open.
  virtual void CloseBrowser(bool force_close) = 0;
  virtual CefWindowHandle GetWindowHandle() = 0;
  virtual CefRefPtr<CefClient> GetClient() = 0;
  virtual void SetFocus(bool focus) = 0;

  // Window geometry, asynchronous: the browser moves and resizes its
  // window; GetWindowBounds answers through the callback on the UI thread.
  virtual void SetWindowBounds(const CefRect& bounds) = 0;
  virtual void GetWindowBounds(CefRefPtr<CefWindowBoundsCallback> callback) = 0;
};

#endif  // BV_CEF_INCLUDE_CEF_BROWSER_H_
