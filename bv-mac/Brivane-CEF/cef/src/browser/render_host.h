#ifndef BV_CEF_SRC_BROWSER_RENDER_HOST_H_
#define BV_CEF_SRC_BROWSER_RENDER_HOST_H_

#include <sys/types.h>

#include <json/json.h>

#include <memory>
#include <string>

#include "include/internal/cef_types.h"
#include "src/render/ipc_channel.h"

namespace bv_cef {

// The browser-process end of one browser's render process: the helper
// executable started with --type=renderer and a socket on its fd 3. UI
// thread.
//
// States: kStarting (until the helper reports ready, or fails) -> kRunning
// -> kGone. The helper's end or a broken message makes it kGone; unless
// Stop asked for it, that is reported as a termination.
class RenderHost : public IpcChannel::Delegate {
 public:
  class Delegate {
   public:
    virtual ~Delegate() {}
    // bridges: [{"q": query function, "c": cancel function}], empty when
    // the helper did not start.
    virtual void OnRenderReady(const Json::Value& bridges) = 0;
    virtual void OnRenderMessage(const Json::Value& message) = 0;
    virtual void OnRenderGone(cef_termination_status_t status) = 0;
  };

  RenderHost(MessageLoop* loop, Delegate* delegate);
  ~RenderHost() override;

  // Starts helper for browser_id; the delegate hears OnRenderReady once,
  // at the latest after ready_timeout_ms.
  void Start(const std::string& helper, int browser_id, bool popup, int ready_timeout_ms);
  bool Send(const Json::Value& message);
  // Ends the helper without a report: its socket closes and it exits.
  void Stop();
  pid_t pid() const { return pid_; }

  // IpcChannel::Delegate.
  void OnIpcMessage(const Json::Value& message) override;
  void OnIpcClosed(bool broken) override;

 private:
  enum class State { kStarting, kRunning, kGone };
  void Ready(const Json::Value& bridges);
  void Gone(bool broken);
  int Reap(int timeout_ms);

  MessageLoop* loop_;
  Delegate* delegate_;  // not owned; the browser that owns this
  State state_ = State::kStarting;
  pid_t pid_ = -1;
  std::unique_ptr<IpcChannel> channel_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // for the ready timeout
};

}  // namespace bv_cef

#endif  // BV_CEF_SRC_BROWSER_RENDER_HOST_H_
