#ifndef BV_CEF_SRC_BROWSER_FRAME_IMPL_H_
#define BV_CEF_SRC_BROWSER_FRAME_IMPL_H_

#include <string>

#include "include/cef_frame.h"

namespace bv_cef {

class BrowserImpl;

// One frame of a browser, known by its DevTools frame id. The frame holds
// its browser until the browser closes (Detach breaks the cycle). UI
// thread.
class FrameImpl : public CefFrame {
 public:
  FrameImpl(BrowserImpl* browser, const std::string& devtools_id, int64_t identifier, bool is_main);

  bool IsValid() override { return browser_ != nullptr; }
  bool IsMain() override { return is_main_; }
  CefString GetName() override { return name_; }
  int64_t GetIdentifier() override { return identifier_; }
  CefRefPtr<CefFrame> GetParent() override;
  CefString GetURL() override { return url_; }
  CefRefPtr<CefBrowser> GetBrowser() override;
  void ExecuteJavaScript(const CefString& code, const CefString& url, int start_line) override;
  void LoadURL(const CefString& url) override;
  void LoadRequest(CefRefPtr<CefRequest> request) override;

  const std::string& devtools_id() const { return devtools_id_; }
  void set_url(const std::string& url) { url_ = url; }
  void set_name(const std::string& name) { name_ = name; }
  void set_parent_id(const std::string& id) { parent_id_ = id; }
  void Detach();

 private:
  CefRefPtr<BrowserImpl> browser_;  // null once detached
  const std::string devtools_id_;
  const int64_t identifier_;
  const bool is_main_;
  std::string url_;
  std::string name_;
  std::string parent_id_;
  IMPLEMENT_REFCOUNTING(FrameImpl);
};

}  // namespace bv_cef

#endif  // BV_CEF_SRC_BROWSER_FRAME_IMPL_H_
