#ifndef BV_CEF_INCLUDE_CEF_APP_H_
#define BV_CEF_INCLUDE_CEF_APP_H_

#include "include/cef_base.h"
#include "include/cef_browser_process_handler.h"
#include "include/cef_render_process_handler.h"

class CefApp : public virtual CefBaseRefCounted {
 public:
  virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() { return nullptr; }
  virtual CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() { return nullptr; }
};

struct CefMainArgs {
  CefMainArgs() {}
  CefMainArgs(int argc_, char** argv_) : argc(argc_), argv(argv_) {}
  int argc = 0;
  char** argv = nullptr;
};

// A render-side process (started with --type=renderer): runs the app's
// render-process handler until the browser process goes, then returns 0
// (1 when it could not start). Any other program: returns -1 at once.
int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void* windows_sandbox_info);

// The browser process: checks the settings and the browser executable and
// makes the calling thread the UI thread. The browser itself starts with
// the first CreateBrowser. The program's own arguments (args) are handed
// to the browser. False with a message on stderr when something is amiss.
bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                   void* windows_sandbox_info);

// Ends the browser (when still running) and the render processes, and
// frees the UI loop. UI thread, after the message loop returned.
void CefShutdown();

// Runs the UI loop until CefQuitMessageLoop.
void CefRunMessageLoop();
void CefQuitMessageLoop();
// One non-blocking turn of the UI loop.
void CefDoMessageLoopWork();

#endif  // BV_CEF_INCLUDE_CEF_APP_H_
