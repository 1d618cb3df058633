/*
 * Runs one helper process and its socket channel from start to end. Start spawns the helper and
 * sends it a greeting; its ready message or the timeout leads to Ready, and a closed channel leads
 * through a posted task to Gone, which reaps the process and reports the end. state_ makes late or
 * repeated events fall through, and posted tasks test alive_ before they touch the object.
 */
#include "src/browser/render_host.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

extern char** environ;

namespace bv_cef {

RenderHost::RenderHost(MessageLoop* loop, Delegate* delegate) : loop_(loop), delegate_(delegate) {}

RenderHost::~RenderHost() {
  *alive_ = false;
  Stop();
}

void RenderHost::Start(const std::string& helper, int browser_id, bool popup, int ready_timeout_ms) {
  int fds[2];
  if (helper.empty() || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    fprintf(stderr, "bv-cef: no render process (%s)\n", helper.empty() ? "no helper" : strerror(errno));
    // The failure is reported from the loop, so the delegate is not called back while its own call
    // to Start is still running.
    std::weak_ptr<bool> alive = alive_;
    loop_->Post([this, alive] {
      if (!alive.expired() && *alive.lock()) Gone(false);
    });
    return;
  }
  if (fds[1] <= 3) {
    // dup2 onto the same number would keep close-on-exec.
    int lifted = fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
    close(fds[1]);
    fds[1] = lifted;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The copy made by dup2 does not carry close-on-exec, so descriptor 3 survives the exec in the
  // helper.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  std::vector<std::string> argv = {helper, "--type=renderer", "--bv-ipc-fd=3"};
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  int rc = posix_spawn(&pid_, helper.c_str(), &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop the helper's end, or the socket would stay open here and the helper's
  // exit would not show as a close.
  close(fds[1]);
  if (rc != 0) {
    fprintf(stderr, "bv-cef: cannot start the render process %s: %s\n", helper.c_str(), strerror(rc));
    close(fds[0]);
    pid_ = -1;
    std::weak_ptr<bool> alive = alive_;
    loop_->Post([this, alive] {
      if (!alive.expired() && *alive.lock()) Gone(false);
    });
    return;
  }
  channel_.reset(new IpcChannel(loop_, fds[0], this));
  Json::Value hello(Json::objectValue);
  hello["t"] = "browser";
  hello["id"] = browser_id;
  hello["popup"] = popup;
  channel_->Send(hello);
  std::weak_ptr<bool> alive = alive_;
  loop_->Post(
      [this, alive] {
        // A slow helper is treated as running without bridges. If its ready message comes later,
        // Ready ignores it because the state has moved on.
        if (alive.expired() || !*alive.lock() || state_ != State::kStarting) return;
        fprintf(stderr, "bv-cef: the render process did not report ready in time\n");
        Ready(Json::Value(Json::arrayValue));
      },
      ready_timeout_ms);
}

bool RenderHost::Send(const Json::Value& message) {
  return state_ != State::kGone && channel_ && channel_->Send(message);
}

void RenderHost::Ready(const Json::Value& bridges) {
  if (state_ != State::kStarting) return;
  state_ = State::kRunning;
  delegate_->OnRenderReady(bridges.isArray() ? bridges : Json::Value(Json::arrayValue));
}

void RenderHost::OnIpcMessage(const Json::Value& message) {
  const Json::Value& t = message["t"];
  if (t.isString() && t.asString() == "ready") {
    Ready(message["bridges"]);
    return;
  }
  if (state_ == State::kRunning) delegate_->OnRenderMessage(message);
}

void RenderHost::OnIpcClosed(bool broken) {
  // Not from inside the channel's own callback.
  std::weak_ptr<bool> alive = alive_;
  loop_->Post([this, alive, broken] {
    if (!alive.expired() && *alive.lock()) Gone(broken);
  });
}

void RenderHost::Gone(bool broken) {
  if (state_ == State::kGone) return;
  bool was_starting = state_ == State::kStarting;
  state_ = State::kGone;
  channel_.reset();
  // A helper that broke the protocol may still be alive, so it is not given time to exit. The pid_
  // test matters: kill with -1 would signal every process the user may signal.
  if (broken && pid_ > 0) kill(pid_, SIGKILL);
  int status = Reap(2000);
  // A delegate still waiting for the start hears an empty ready first, so OnRenderReady comes
  // before OnRenderGone.
  if (was_starting) delegate_->OnRenderReady(Json::Value(Json::arrayValue));
  cef_termination_status_t ts = TS_ABNORMAL_TERMINATION;
  // A status of -1 (nothing reaped) and a plain exit, even with code 0, both stay
  // TS_ABNORMAL_TERMINATION.
  if (status >= 0 && WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    ts = (sig == SIGKILL || sig == SIGTERM) ? TS_PROCESS_WAS_KILLED : TS_PROCESS_CRASHED;
  }
  delegate_->OnRenderGone(ts);
}

// Polls every 10 ms and blocks the caller meanwhile; past timeout_ms it kills the helper and waits
// for it. With 0 it polls once, then kills. Clearing pid_ makes a second call return -1 instead of
// signalling a number the system may have reused.
int RenderHost::Reap(int timeout_ms) {
  if (pid_ <= 0) return -1;
  int status = -1;
  for (int waited = 0;; waited += 10) {
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    if (r < 0 && errno != EINTR) {
      status = -1;
      break;
    }
    if (waited >= timeout_ms) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    usleep(10 * 1000);
  }
  pid_ = -1;
  return status;
}

void RenderHost::Stop() {
  if (state_ == State::kGone) {
    Reap(0);
    return;
  }
  // Set before the channel goes, so that a Gone task already in the queue returns without a
  // report.
  state_ = State::kGone;
  // The helper sees its socket close and returns from CefExecuteProcess.
  channel_.reset();
  Reap(2000);
}

}  // namespace bv_cef
