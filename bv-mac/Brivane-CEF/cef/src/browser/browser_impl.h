#ifndef BV_CEF_SRC_BROWSER_BROWSER_IMPL_H_
#define BV_CEF_SRC_BROWSER_BROWSER_IMPL_H_

#include <json/json.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "src/browser/devtools_connection.h"
#include "src/browser/frame_impl.h"
#include "src/browser/render_host.h"

namespace bv_cef {

class BrowserProcess;

// One browser: a page target of the browser attached on its own DevTools
// session. Turns the session's events into the client's callbacks and the
// framework calls into commands. UI thread only (the public calls post
// themselves there).
//
// Close states: kOpen -> kClosing (CloseBrowser asked; DoClose said go on)
// -> kClosed (the target is gone; OnBeforeClose told, once). A page that
// refuses to unload takes kClosing back to kOpen.
class BrowserImpl : public CefBrowser, public CefBrowserHost, public RenderHost::Delegate {
 public:
  BrowserImpl(BrowserProcess* process, int id, bool popup, CefRefPtr<CefClient> client,
              const std::string& target_id, const std::string& session_id);

  // CefBrowser.
  CefRefPtr<CefBrowserHost> GetHost() override { return this; }
  bool CanGoBack() override { return false; }
  bool CanGoForward() override { return false; }
  void GoBack() override;
  void GoForward() override;
  void Reload() override;
  void StopLoad() override;
  int GetIdentifier() override { return id_; }
  bool IsSame(CefRefPtr<CefBrowser> that) override;
  bool IsPopup() override { return popup_; }
  bool HasDocument() override { return has_document_; }
  CefRefPtr<CefFrame> GetMainFrame() override;
  CefRefPtr<CefFrame> GetFrame(int64_t identifier) override;
  size_t GetFrameCount() override { return frames_.size(); }
  void GetFrameIdentifiers(std::vector<int64_t>& identifiers) override;
  bool SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message) override;

  // CefBrowserHost.
  CefRefPtr<CefBrowser> GetBrowser() override { return this; }
  void CloseBrowser(bool force_close) override;
  CefWindowHandle GetWindowHandle() override { return window_id_; }
  CefRefPtr<CefClient> GetClient() override { return client_; }
  void SetFocus(bool focus) override;
  void SetWindowBounds(const CefRect& bounds) override;
  void GetWindowBounds(CefRefPtr<CefWindowBoundsCallback> callback) override;

  // From the browser process.
  // Sets the session up; then OnAfterCreated, then initial_url is loaded
  // (empty: the page goes its own way, as a pop-up does).
  void Start(const std::string& initial_url, bool waiting_for_debugger);
  void HandleEvent(const std::string& method, const Json::Value& params);
  void OnTargetInfoChanged(const Json::Value& info);
  void OnTargetCrashed(const std::string& status);
  // The target went (closed, crashed away or the browser ended).
  void OnTargetGone();

  const std::string& target_id() const { return target_id_; }
  const std::string& session_id() const { return session_id_; }
  bool closed() const { return close_state_ == CloseState::kClosed; }
  // Open, and neither the client nor a page's beforeunload round is closing it.
  bool open() const { return close_state_ == CloseState::kOpen; }
  // The reason the browser gave before ending this session (Inspector.detached).
  const std::string& detach_reason() const { return detach_reason_; }

  // From frames.
  CefRefPtr<FrameImpl> FindFrame(const std::string& devtools_id);
  void Evaluate(FrameImpl* frame, const std::string& code, const std::string& script_url);
  void Navigate(FrameImpl* frame, const std::string& url);

  // RenderHost::Delegate.
  void OnRenderReady(const Json::Value& bridges) override;
  void OnRenderMessage(const Json::Value& message) override;
  void OnRenderGone(cef_termination_status_t status) override;
  // The render process, -1 when none runs (for tests).
  pid_t render_pid() const { return render_ ? render_->pid() : -1; }

  // Raw commands on this browser's session, for the layer's own use and
  // tests. reply may be null.
  void SendCommand(const std::string& method, const Json::Value& params, DevToolsConnection::ReplyFn reply);

 private:
  enum class CloseState { kOpen, kClosing, kClosed };
  struct Document {
    std::string frame_id;
    std::string url;
  };

  CefRefPtr<FrameImpl> GetOrMakeFrame(const std::string& devtools_id);
  void SessionReady(const std::string& initial_url);
  void OnFrameNavigated(const Json::Value& frame);
  void OnRequestPaused(const Json::Value& params);
  void OnDialogOpening(const Json::Value& params);
  void OnDialogClosed(const Json::Value& params);
  void ReportLoadError(const std::string& frame_id, const std::string& error_text, const std::string& url,
                       const std::string& request_id);
  void AskToClose(bool force);
  void OnContextCreated(const Json::Value& context);
  void ReleaseContext(int context_id);
  void OnBindingCalled(const Json::Value& params);
  void ForwardCall(int context_id, const std::string& payload);
  void TakeDroppedFiles(int context_id);
  void DropDone(std::shared_ptr<std::vector<CefString>> paths);

  BrowserProcess* process_;  // not owned; outlives every browser
  const int id_;
  const bool popup_;
  CefRefPtr<CefClient> client_;
  const std::string target_id_;
  const std::string session_id_;
  CefWindowHandle window_id_ = 0;
  bool has_document_ = false;
  CloseState close_state_ = CloseState::kOpen;
  bool do_close_called_ = false;
  bool unload_pending_ = false;  // Page.close asked; a beforeunload answer may keep the page
  std::string detach_reason_;

  CefRefPtr<FrameImpl> main_frame_;
  std::map<std::string, CefRefPtr<FrameImpl>> frames_;  // by DevTools frame id
  std::map<int, std::string> context_frames_;           // default context id -> frame id
  std::map<std::string, int> frame_contexts_;           // frame id -> default context id
  std::map<std::string, Document> documents_;           // document requests in flight, by request id
  std::map<std::string, int> http_status_;              // frame id -> status of its last document
  std::set<std::string> committed_;                     // frames with a document whose load has not ended
  std::deque<std::string> reported_;                    // request ids whose failure was told (bounded)

  std::unique_ptr<RenderHost> render_;
  std::string initial_url_;
  bool waiting_for_debugger_ = false;
  // Page calls that came after a drop wait until the drop's paths are
  // known, so that the client hears of the drop first.
  bool drop_in_progress_ = false;
  std::deque<std::pair<int, std::string>> held_calls_;
  IMPLEMENT_REFCOUNTING(BrowserImpl);
};

}  // namespace bv_cef

#endif  // BV_CEF_SRC_BROWSER_BROWSER_IMPL_H_
