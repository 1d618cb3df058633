#ifndef BV_CEF_SRC_BROWSER_JS_DIALOG_CALLBACK_H_
#define BV_CEF_SRC_BROWSER_JS_DIALOG_CALLBACK_H_

#include <atomic>

#include "include/cef_jsdialog_handler.h"

namespace bv_cef {

// Answers one dialog of one browser exactly once: by Continue, or with
// cancel when released unanswered, so that no page waits forever. Any
// thread; the answer is sent from the UI thread.
class JSDialogCallback : public CefJSDialogCallback {
 public:
  explicit JSDialogCallback(int browser_id) : browser_id_(browser_id) {}
  ~JSDialogCallback() override;

  void Continue(bool success, const CefString& user_input) override;
  // The dialog is answered elsewhere (the browser's own window); nothing
  // will be sent.
  void Disarm() { answered_.store(true); }

 private:
  const int browser_id_;
  std::atomic<bool> answered_{false};
  IMPLEMENT_REFCOUNTING(JSDialogCallback);
};

}  // namespace bv_cef

#endif  // BV_CEF_SRC_BROWSER_JS_DIALOG_CALLBACK_H_
