/*
 * Turns a dialog answer into one Page.handleJavaScriptDialog command. Continue and the destructor
 * both exchange answered_, and only the first to flip it posts. The browser is looked up by id on
 * the UI thread, so an answer for one that is gone is dropped.
 */
#include "src/browser/js_dialog_callback.h"

#include "include/wrapper/cef_closure_task.h"
#include "src/browser/browser_process.h"

namespace bv_cef {
namespace {

void Answer(int browser_id, bool accept, const std::string& text) {
  BrowserProcess* process = BrowserProcess::Get();
  if (!process) return;
  CefRefPtr<BrowserImpl> browser = process->FindBrowser(browser_id);
  if (!browser) return;
  Json::Value params(Json::objectValue);
  params["accept"] = accept;
  if (accept) params["promptText"] = text;
  browser->SendCommand("Page.handleJavaScriptDialog", params, nullptr);
}

void PostAnswer(int browser_id, bool accept, const std::string& text) {
  if (CefCurrentlyOn(TID_UI)) {
    Answer(browser_id, accept, text);
  } else {
    // Captures plain values, not the callback: the destructor also comes through here, and its
    // object is gone when the task runs.
    CefPostTask(TID_UI, base::Closure([browser_id, accept, text] { Answer(browser_id, accept, text); }));
  }
}

}  // namespace

JSDialogCallback::~JSDialogCallback() {
  if (!answered_.exchange(true)) PostAnswer(browser_id_, false, std::string());
}

void JSDialogCallback::Continue(bool success, const CefString& user_input) {
  if (!answered_.exchange(true)) PostAnswer(browser_id_, success, user_input.ToString());
}

}  // namespace bv_cef
