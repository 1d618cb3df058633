#ifndef BV_CEF_INCLUDE_CEF_JSDIALOG_HANDLER_H_
#define BV_CEF_INCLUDE_CEF_JSDIALOG_HANDLER_H_

#include "include/cef_base.h"
#include "include/cef_browser.h"

// The answer to one JavaScript dialog. Continue may be called once, from
// any thread; a callback released unanswered answers "cancel".
class CefJSDialogCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Continue(bool success, const CefString& user_input) = 0;
};

class CefJSDialogHandler : public virtual CefBaseRefCounted {
 public:
  typedef cef_jsdialog_type_t JSDialogType;

  // Return true when the callback will answer (now or later). With false
  // the browser's own dialog is shown when the browser has a window;
  // without one (headless) the dialog is answered at once: alert and
  // beforeunload with OK, confirm and prompt with cancel. suppress_message
  // set to true answers cancel without a dialog.
  virtual bool OnJSDialog(CefRefPtr<CefBrowser> /*browser*/, const CefString& /*origin_url*/,
                          JSDialogType /*dialog_type*/, const CefString& /*message_text*/,
                          const CefString& /*default_prompt_text*/, CefRefPtr<CefJSDialogCallback> /*callback*/,
                          bool& /*suppress_message*/) {
    return false;
  }
  // A page's beforeunload asked whether to leave; the same rules, and the
  // default answer leaves the page.
  virtual bool OnBeforeUnloadDialog(CefRefPtr<CefBrowser> /*browser*/, const CefString& /*message_text*/,
                                    bool /*is_reload*/, CefRefPtr<CefJSDialogCallback> /*callback*/) {
    return false;
  }
  virtual void OnDialogClosed(CefRefPtr<CefBrowser> /*browser*/) {}
};

#endif  // BV_CEF_INCLUDE_CEF_JSDIALOG_HANDLER_H_
