#ifndef BV_CEF_SRC_BROWSER_BROWSER_PROCESS_H_
#define BV_CEF_SRC_BROWSER_BROWSER_PROCESS_H_

#include <sys/types.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "include/cef_app.h"
#include "include/cef_client.h"
#include "src/browser/browser_impl.h"
#include "src/browser/chromium_launcher.h"
#include "src/browser/devtools_connection.h"
#include "src/loop/message_loop.h"

namespace bv_cef {

// The browser process's side of everything: the UI loop, the browser
// executable and its pipe, and the browsers. One between CefInitialize and
// CefShutdown. UI thread only.
//
// The browser starts with the first CreateBrowser; its first window is that
// browser's. Every page target is attached on a session of its own, paused
// until the session is set up (auto-attach), so that nothing of a page runs
// before this side listens. A page target with an opener that is one of
// ours is a pop-up of the opener's client. When the last browser has closed
// the browser is asked to quit; the pipe's end then ends it.
class BrowserProcess : public DevToolsConnection::Delegate {
 public:
  struct Options {
    std::string executable;
    std::string user_data_dir;
    bool temporary_profile = false;
    std::string user_agent;
    std::string log_file;
    cef_log_severity_t log_severity = LOGSEVERITY_DEFAULT;
    std::vector<std::string> passthrough;
    std::string subprocess_path;
  };

  static BrowserProcess* Get();  // null outside CefInitialize..CefShutdown
  static bool Initialize(const Options& options, CefRefPtr<CefApp> app);
  static void Shutdown();

  MessageLoop* loop() { return loop_.get(); }
  const Options& options() const { return options_; }
  bool headless() const { return headless_; }
  // The browser's pipe is open.
  bool browser_running() const { return connection_ && !connection_->closed(); }
  // The browser executable's pid, -1 when none runs (for tests).
  pid_t browser_pid() const { return pid_; }

  bool CreateBrowser(const CefWindowInfo& window, CefRefPtr<CefClient> client, const std::string& url);
  // Null when gone or unknown.
  CefRefPtr<BrowserImpl> FindBrowser(int id);
  void SendCommand(const std::string& method, const Json::Value& params, const std::string& session_id,
                   DevToolsConnection::ReplyFn reply);
  // The browser told OnBeforeClose.
  void OnBrowserClosed(BrowserImpl* browser);

  // DevToolsConnection::Delegate.
  void OnDevToolsEvent(const std::string& method, const Json::Value& params, const std::string& session_id) override;
  void OnDevToolsClosed(const std::string& reason) override;

 private:
  struct Pending {
    CefRefPtr<CefClient> client;
    std::string url;
    std::string target_id;  // empty: the launch window, or createTarget not answered yet
    bool launch_window = false;
  };
  struct Unclaimed {
    std::string session_id;
    bool waiting = false;
  };

  BrowserProcess(const Options& options, CefRefPtr<CefApp> app);
  ~BrowserProcess() override;

  bool Launch(const CefWindowInfo& window);
  void OnAttached(const Json::Value& params);
  void Adopt(const Pending& pending, const std::string& target_id, const std::string& session_id, bool waiting);
  void ClaimUnclaimed();
  // browser_closed_pipe: the browser ended the pipe (else it broke or carried a bad message).
  void EndConnection(bool browser_closed_pipe);
  // The browser's window went without this side asking; why names the cause.
  void EndBrowser(CefRefPtr<BrowserImpl> browser, const std::string& why);
  // Waits up to timeout_ms for the browser executable's end, then kills it.
  // Its wait status, -1 when unknown.
  int Reap(int timeout_ms);

  const Options options_;
  CefRefPtr<CefApp> app_;
  std::unique_ptr<MessageLoop> loop_;
  const bool headless_;

  pid_t pid_ = -1;
  std::unique_ptr<DevToolsConnection> connection_;
  std::deque<Pending> pending_;
  std::map<std::string, Unclaimed> unclaimed_;  // attached page targets nobody claimed yet, by target id
  int next_browser_id_ = 1;
  std::map<int, CefRefPtr<BrowserImpl>> browsers_;
  std::map<std::string, int> by_session_;
  std::map<std::string, int> by_target_;
};

}  // namespace bv_cef

#endif  // BV_CEF_SRC_BROWSER_BROWSER_PROCESS_H_
