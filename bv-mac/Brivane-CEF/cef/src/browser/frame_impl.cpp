/*
 * Forwards loading and script calls to the browser, which does the actual navigation and
 * evaluation. A call made on another thread posts itself to the UI thread and runs again there.
 * After Detach the same calls do nothing.
 */
#include "src/browser/frame_impl.h"

#include "include/wrapper/cef_closure_task.h"
#include "src/browser/browser_impl.h"

namespace bv_cef {

FrameImpl::FrameImpl(BrowserImpl* browser, const std::string& devtools_id, int64_t identifier, bool is_main)
    : browser_(browser), devtools_id_(devtools_id), identifier_(identifier), is_main_(is_main), url_("about:blank") {}

CefRefPtr<CefFrame> FrameImpl::GetParent() {
  if (!browser_ || parent_id_.empty()) return nullptr;
  return browser_->FindFrame(parent_id_).get();
}

CefRefPtr<CefBrowser> FrameImpl::GetBrowser() { return browser_.get(); }

void FrameImpl::ExecuteJavaScript(const CefString& code, const CefString& url, int) {
  if (!CefCurrentlyOn(TID_UI)) {
    // The closure holds a reference, so the frame outlives its wait in the queue; browser_ is
    // tested only when the task runs.
    CefRefPtr<FrameImpl> self(this);
    CefPostTask(TID_UI, base::Closure([self, code, url] { self->ExecuteJavaScript(code, url, 0); }));
    return;
  }
  if (browser_) browser_->Evaluate(this, code.ToString(), url.ToString());
}

void FrameImpl::LoadURL(const CefString& url) {
  if (!CefCurrentlyOn(TID_UI)) {
    CefRefPtr<FrameImpl> self(this);
    CefPostTask(TID_UI, base::Closure([self, url] { self->LoadURL(url); }));
    return;
  }
  if (browser_) browser_->Navigate(this, url.ToString());
}

void FrameImpl::LoadRequest(CefRefPtr<CefRequest> request) {
  // Only the URL is carried over; the request's method is ignored.
  if (request) LoadURL(request->GetURL());
}

void FrameImpl::Detach() { browser_ = nullptr; }

}  // namespace bv_cef
