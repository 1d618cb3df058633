/*
 * Runs one external browser process for the whole program and maps its page targets to BrowserImpl
 * objects, over a DevTools connection driven from the UI loop. CefInitialize only stores options;
 * the process is launched by the first CreateBrowser. A request waits in pending_, an attached
 * page in unclaimed_, and ClaimUnclaimed pairs them so that Adopt can register and start the
 * browser. OnDevToolsEvent then routes events by session or target id. Endings reach the browsers
 * through OnTargetGone, and OnBrowserClosed drops them from the maps. Shutdown must come last,
 * since it deletes the shared instance.
 */
#include "src/browser/browser_process.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "include/wrapper/cef_closure_task.h"

namespace bv_cef {
namespace {

// Null before Initialize and after Shutdown, so callers of Get() must check it.
BrowserProcess* g_process = nullptr;  // UI thread

// v[key] when v is an object and it is a string, else empty.
std::string StringOf(const Json::Value& v, const char* key) {
  // JsonCpp does not accept a key lookup on an array or a scalar, hence the type check. A missing
  // key reads as null, which is no string, and so gives empty too.
  if (!v.isObject()) return std::string();
  const Json::Value& m = v[key];
  return m.isString() ? m.asString() : std::string();
}

// How a reaped process ended, as a log line ends.
std::string DescribeExit(int status) {
  // -1 is what Reap and WaitForExit store when waitpid gave no status. It must be caught before
  // the W macros, which would decode it as if it were real.
  if (status < 0) return "its exit status is unknown";
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    return "was killed by signal " + std::to_string(sig) + " (" + strsignal(sig) + ")";
  }
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  return "its exit status is unknown";
}

// Waits up to timeout_ms for pid to end on its own. False: it still runs.
bool WaitForExit(pid_t pid, int timeout_ms, int* status) {
  // Polls first and sleeps after, so a timeout of 0 still checks once. With 1000 it polls at 0,
  // 20, ... 1000: 51 checks and 50 sleeps. The calling thread is blocked meanwhile.
  for (int waited = 0;; waited += 20) {
    pid_t r = waitpid(pid, status, WNOHANG);
    if (r == pid) return true;
    // An error such as ECHILD means there is no such child left to reap, which counts as ended
    // with status -1. EINTR just goes round again.
    if (r < 0 && errno != EINTR) {
      *status = -1;
      return true;  // not ours to wait for any more
    }
    if (waited >= timeout_ms) return false;
    usleep(20 * 1000);
  }
}

}  // namespace

BrowserProcess* BrowserProcess::Get() { return g_process; }

BrowserProcess::BrowserProcess(const Options& options, CefRefPtr<CefApp> app)
    : options_(options), app_(app), loop_(new MessageLoop), headless_(IsHeadless(options.passthrough)) {}

BrowserProcess::~BrowserProcess() = default;

// Starts no browser process. It makes the shared instance, binds its loop to the calling thread as
// TID_UI and queues the first callback; a second call without a Shutdown between fails.
bool BrowserProcess::Initialize(const Options& options, CefRefPtr<CefApp> app) {
  if (g_process) {
    fprintf(stderr, "bv-cef: already initialised\n");
    return false;
  }
  g_process = new BrowserProcess(options, app);
  MessageLoop::SetForThread(TID_UI, g_process->loop());
  CefRefPtr<CefApp> keep(app);
  // Posted, so OnContextInitialized runs from the message loop and not inside CefInitialize. The
  // captured reference keeps the app alive until then.
  g_process->loop()->Post([keep] {
    CefRefPtr<CefBrowserProcessHandler> handler = keep ? keep->GetBrowserProcessHandler() : nullptr;
    if (handler) handler->OnContextInitialized();
  });
  return true;
}

// The order matters: ask the browser to quit, tell the remaining windows, drop the connection,
// reap the process, and only then delete its profile and this object. Without an instance it does
// nothing.
void BrowserProcess::Shutdown() {
  BrowserProcess* p = g_process;
  if (!p) return;
  if (p->connection_ && !p->connection_->closed()) {
    p->connection_->Send("Browser.close", Json::Value(Json::objectValue), "", nullptr);
    DevToolsConnection* c = p->connection_.get();
    // The loop must keep turning here, as the end of the connection is noticed through it. After
    // 5000 ms the shutdown goes on regardless, and Reap deals with a process that hangs.
    p->loop_->RunUntil([c] { return c->closed(); }, 5000);
  }
  // Browsers still open hear OnBeforeClose all the same.
  std::map<int, CefRefPtr<BrowserImpl>> left = p->browsers_;
  // Walks a copy, because OnBrowserClosed erases from browsers_ and would invalidate an iterator
  // into it.
  for (auto& b : left) b.second->OnTargetGone();
  p->connection_.reset();
  p->Reap(5000);
  // Comes after Reap so that the browser process no longer writes to the folder. A profile at a
  // cache path given by the caller is kept.
  if (p->options_.temporary_profile) RemoveTree(p->options_.user_data_dir);
  MessageLoop::SetForThread(TID_UI, nullptr);
  // Cleared before the clients and the app are released, so that code run by their destructors
  // gets null from Get() and not a half-dismantled instance.
  g_process = nullptr;
  p->pending_.clear();
  p->app_ = nullptr;
  delete p;
}

// Gives the process timeout_ms to end by itself, then kills it. Returns the raw wait status, or -1
// when there is no process or its status could not be had.
int BrowserProcess::Reap(int timeout_ms) {
  // Also guards the kill below: a pid of 0 or -1 would signal a whole group of processes.
  if (pid_ <= 0) return -1;
  int status = -1;
  if (!WaitForExit(pid_, timeout_ms, &status)) {
    kill(pid_, SIGKILL);
    pid_t r;
    do {
      // May block without a timeout, since SIGKILL cannot be caught or ignored. Reaping leaves no
      // zombie behind.
      r = waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r != pid_) status = -1;
  }
  // A reaped pid can be reused by the system, so it must not be signalled again.
  pid_ = -1;
  return status;
}

// The first window is opened by the browser itself at start, so its bounds travel on the command
// line and not in a Target.createTarget command.
bool BrowserProcess::Launch(const CefWindowInfo& window) {
  LaunchOptions o;
  o.executable = options_.executable;
  o.user_data_dir = options_.user_data_dir;
  o.user_agent = options_.user_agent;
  o.log_file = options_.log_file;
  o.log_severity = options_.log_severity;
  o.passthrough = options_.passthrough;
  o.x = window.x;
  o.y = window.y;
  o.width = window.width;
  o.height = window.height;
  LaunchedBrowser launched;
  std::string error;
  if (!LaunchBrowser(BrowserCommandLine(o), &launched, &error)) {
    fprintf(stderr, "bv-cef: %s\n", error.c_str());
    return false;
  }
  pid_ = launched.pid;
  connection_.reset(new DevToolsConnection(loop_.get(), launched.read_fd, launched.write_fd, this));
  Json::Value discover(Json::objectValue);
  discover["discover"] = true;
  // Discovery makes the browser report targets that are destroyed, crashed or changed, which
  // OnDevToolsEvent relies on. The empty session id addresses the browser as a whole, not a page.
  connection_->Send("Target.setDiscoverTargets", discover, "", nullptr);
  // Every page target is attached paused, pop-ups included.
  Json::Value attach(Json::objectValue);
  attach["autoAttach"] = true;
  attach["waitForDebuggerOnStart"] = true;
  // Flat mode puts a session id on each message of an attached page, all on this one connection.
  // The routing in OnDevToolsEvent depends on it.
  attach["flatten"] = true;
  Json::Value page(Json::objectValue);
  page["type"] = "page";
  attach["filter"].append(page);
  connection_->Send("Target.setAutoAttach", attach, "", nullptr);
  return true;
}

// True means that the request was accepted, not that a browser exists: that comes later, when the
// page attaches and Adopt runs. With no live connection a new process is launched, else the
// running one is asked for a window.
bool BrowserProcess::CreateBrowser(const CefWindowInfo& window, CefRefPtr<CefClient> client, const std::string& url) {
  Pending pending;
  pending.client = client;
  pending.url = url;
  if (!connection_ || connection_->closed()) {
    // The former process must be reaped before Launch overwrites pid_, and its unclaimed targets
    // mean nothing to the new one.
    if (pid_ > 0) Reap(5000);
    connection_.reset();
    unclaimed_.clear();
    if (!Launch(window)) return false;
    // No command reply will name this window's target, so the flag lets the entry take a page that
    // no opener accounts for.
    pending.launch_window = true;
    pending_.push_back(pending);
    ClaimUnclaimed();
    return true;
  }
  pending_.push_back(pending);
  Json::Value params(Json::objectValue);
  // Opened blank; the wanted address stays in the pending entry and goes to Start, which loads it
  // once the session is set up.
  params["url"] = "about:blank";
  params["newWindow"] = true;
  // Without a positive width and height no bounds are sent, and the browser places the window.
  if (window.width > 0 && window.height > 0) {
    params["left"] = window.x;
    params["top"] = window.y;
    params["width"] = window.width;
    params["height"] = window.height;
  }
  // The reply names the target. Replies come in the order of the
  // commands, so it belongs to the oldest creation still unanswered.
  connection_->Send("Target.createTarget", params, "", [this](const Json::Value& result, const std::string& error) {
    for (auto& p : pending_) {
      // With requests A and B waiting, the first reply names A; the second finds A named and goes
      // to B. The launch window is skipped, as it sent no command.
      if (!p.launch_window && p.target_id.empty()) {
        if (!error.empty()) {
          p.target_id = "-";  // failed; dropped below
        } else {
          p.target_id = StringOf(result, "targetId");
        }
        break;
      }
    }
    // The mark lets the failed entry be erased outside the loop above. erase returns the next
    // iterator, so only the other branch advances.
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->target_id == "-") {
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
    // The attach event and this reply can come in either order. Both OnAttached and this reply try
    // the match, so whichever is second completes it.
    ClaimUnclaimed();
  });
  return true;
}

// Pairs waiting requests with attached pages: a launch entry takes any page, the others only the
// target their reply named. Entries without a match stay for a later call.
void BrowserProcess::ClaimUnclaimed() {
  for (auto it = pending_.begin(); it != pending_.end();) {
    auto found = unclaimed_.end();
    if (it->launch_window) {
      // On an empty map begin() equals end(), so this case falls into the no-match branch below.
      found = unclaimed_.begin();
    } else if (!it->target_id.empty()) {
      found = unclaimed_.find(it->target_id);
    }
    if (found == unclaimed_.end()) {
      ++it;
      continue;
    }
    // Both entries are copied out and erased before Adopt, so that a call made from the client's
    // callbacks cannot match them again.
    Pending p = *it;
    std::string target_id = found->first;
    Unclaimed u = found->second;
    unclaimed_.erase(found);
    it = pending_.erase(it);
    Adopt(p, target_id, u.session_id, u.waiting);
  }
}

// Registers the browser under its id, session and target before Start, so that events and lookups
// during the set-up already find it.
void BrowserProcess::Adopt(const Pending& pending, const std::string& target_id, const std::string& session_id,
                           bool waiting) {
  int id = next_browser_id_++;
  CefRefPtr<BrowserImpl> browser(new BrowserImpl(this, id, false, pending.client, target_id, session_id));
  browsers_[id] = browser;
  by_session_[session_id] = id;
  by_target_[target_id] = id;
  browser->Start(pending.url, waiting);
}

// Sorts a newly attached target three ways: one that is no page is released, a page whose opener
// is known becomes a pop-up at once, and another page waits for its request.
void BrowserProcess::OnAttached(const Json::Value& params) {
  std::string session_id = StringOf(params, "sessionId");
  const Json::Value& info = params["targetInfo"];
  std::string target_id = StringOf(info, "targetId");
  bool waiting = params["waitingForDebugger"].isBool() && params["waitingForDebugger"].asBool();
  if (session_id.empty() || target_id.empty()) return;
  if (StringOf(info, "type") != "page") {
    // Not ours to drive: let it run and leave it.
    if (waiting) connection_->Send("Runtime.runIfWaitingForDebugger", Json::Value(Json::objectValue), session_id, nullptr);
    Json::Value detach(Json::objectValue);
    detach["sessionId"] = session_id;
    connection_->Send("Target.detachFromTarget", detach, "", nullptr);
    return;
  }
  std::string opener = StringOf(info, "openerId");
  // An opener that is absent or no longer registered gives end(), and the page is then treated as
  // a requested window.
  auto opener_it = opener.empty() ? by_target_.end() : by_target_.find(opener);
  if (opener_it != by_target_.end()) {
    CefRefPtr<BrowserImpl> parent = browsers_[opener_it->second];
    int id = next_browser_id_++;
    // Nobody requested a pop-up through CreateBrowser, so it takes its opener's client. Start gets
    // an empty address because the page loads its own.
    CefRefPtr<BrowserImpl> popup(new BrowserImpl(this, id, true, parent->GetClient(), target_id, session_id));
    browsers_[id] = popup;
    by_session_[session_id] = id;
    by_target_[target_id] = id;
    popup->Start("", waiting);
    return;
  }
  unclaimed_[target_id] = Unclaimed{session_id, waiting};
  ClaimUnclaimed();
}

CefRefPtr<BrowserImpl> BrowserProcess::FindBrowser(int id) {
  auto it = browsers_.find(id);
  return it == browsers_.end() ? nullptr : it->second;
}

// A reply function is called even without a connection, with a null result and an error text. That
// call is posted, so it never runs inside SendCommand itself. A command without one is dropped
// silently.
void BrowserProcess::SendCommand(const std::string& method, const Json::Value& params, const std::string& session_id,
                                 DevToolsConnection::ReplyFn reply) {
  if (connection_ && !connection_->closed()) {
    connection_->Send(method, params, session_id, std::move(reply));
  } else if (reply) {
    loop_->Post([reply] { reply(Json::Value(), "connection closed"); });
  }
}

void BrowserProcess::OnBrowserClosed(BrowserImpl* browser) {
  int id = browser->GetIdentifier();
  by_session_.erase(browser->session_id());
  by_target_.erase(browser->target_id());
  // Holds a reference past the erase, which may otherwise drop the last one while the browser is
  // still in use.
  CefRefPtr<BrowserImpl> keep = browsers_[id];
  browsers_.erase(id);
  // A request still in pending_ keeps the process running: closing the only window while another
  // is being created must not quit the browser.
  if (browsers_.empty() && pending_.empty() && connection_ && !connection_->closed()) {
    // The last window went: the browser quits, and its pipe ends.
    connection_->Send("Browser.close", Json::Value(Json::objectValue), "", nullptr);
  }
}

void BrowserProcess::OnDevToolsEvent(const std::string& method, const Json::Value& params,
                                     const std::string& session_id) {
  // Events with a session id belong to one page; those without concern the browser and name their
  // target in the parameters. Events for a session no longer registered are dropped.
  if (!session_id.empty()) {
    auto it = by_session_.find(session_id);
    if (it == by_session_.end()) return;
    CefRefPtr<BrowserImpl> browser = browsers_[it->second];
    browser->HandleEvent(method, params);
    return;
  }
  if (method == "Target.attachedToTarget") {
    OnAttached(params);
  } else if (method == "Target.detachedFromTarget") {
    // One closing page can bring both a detach and a destroy event. Once OnBrowserClosed has
    // erased the map entries, the later one finds nothing.
    auto it = by_session_.find(StringOf(params, "sessionId"));
    if (it != by_session_.end()) {
      CefRefPtr<BrowserImpl> browser = browsers_[it->second];
      std::string why = method;
      if (!browser->detach_reason().empty()) why += ": " + browser->detach_reason();
      EndBrowser(browser, why);
    }
  } else if (method == "Target.targetDestroyed") {
    std::string target_id = StringOf(params, "targetId");
    // A page that died before it was claimed must not be handed to a waiting request.
    unclaimed_.erase(target_id);
    auto it = by_target_.find(target_id);
    if (it != by_target_.end()) {
      CefRefPtr<BrowserImpl> browser = browsers_[it->second];
      EndBrowser(browser, method);
    }
  } else if (method == "Target.targetCrashed") {
    auto it = by_target_.find(StringOf(params, "targetId"));
    if (it != by_target_.end()) {
      CefRefPtr<BrowserImpl> browser = browsers_[it->second];
      // A crash does not end the browser here: it stays registered and decides itself what to tell
      // the client.
      browser->OnTargetCrashed(StringOf(params, "status"));
    }
  } else if (method == "Target.targetInfoChanged") {
    const Json::Value& info = params["targetInfo"];
    auto it = by_target_.find(StringOf(info, "targetId"));
    if (it != by_target_.end()) {
      CefRefPtr<BrowserImpl> browser = browsers_[it->second];
      browser->OnTargetInfoChanged(info);
    }
  }
}

void BrowserProcess::OnDevToolsClosed(const std::string& reason) {
  // Told apart by the exact text, so this string must stay equal to the one the connection passes.
  bool eof = reason == "browser closed the pipe";
  if (!eof) fprintf(stderr, "bv-cef: browser connection ended: %s\n", reason.c_str());
  // Not from inside the connection's own callback.
  loop_->Post([this, eof] { EndConnection(eof); });
}

void BrowserProcess::EndBrowser(CefRefPtr<BrowserImpl> browser, const std::string& why) {
  // Nobody here asked for it: the line names what ended the window.
  if (browser->open()) {
    fprintf(stderr, "bv-cef: browser %d ended by the browser (%s)\n", browser->GetIdentifier(), why.c_str());
  }
  browser->OnTargetGone();
}

void BrowserProcess::EndConnection(bool browser_closed_pipe) {
  // Shutdown may have run between the post and this call, so this is compared before any member is
  // read.
  if (g_process != this) return;
  std::string why = browser_closed_pipe ? "its pipe closed" : "its pipe broke";
  if (connection_ && connection_->closed()) {
    connection_.reset();
    if (pid_ > 0) {
      // A browser that closed its pipe is on its way out, and its own end
      // says why a window still open went; with none open nobody needs to
      // know. A broken peer may still run: the pipe is gone, so is its use.
      bool any_open = false;
      for (auto& b : browsers_) any_open = any_open || b.second->open();
      int status = -1;
      // Waits only for an orderly close with a window open. On exit status 1 the line ends "its
      // pipe closed; the browser process exited with status 1". WaitForExit has reaped the pid by
      // then, so it is only forgotten.
      if (browser_closed_pipe && any_open && WaitForExit(pid_, 1000, &status)) {
        pid_ = -1;
        if (status >= 0) why += "; the browser process " + DescribeExit(status);
      } else {
        // Also reached when the wait above timed out. SIGTERM lets the browser end in order; Reap
        // turns to SIGKILL after 5000 ms.
        kill(pid_, SIGTERM);
        Reap(5000);
      }
    }
  }
  // Cleared first: a window opened again from a close notice below starts
  // a new browser, whose pending entry must stay.
  pending_.clear();
  unclaimed_.clear();
  // The copy holds only the browsers of the ended connection, so one created during the notices is
  // not ended with them.
  std::map<int, CefRefPtr<BrowserImpl>> left = browsers_;
  for (auto& b : left) EndBrowser(b.second, why);
}

}  // namespace bv_cef

// Entry points of the browser process.

bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application, void*) {
  // Turns the settings into options and fails before any instance exists if the executable or the
  // profile folder cannot be had.
  bv_cef::BrowserProcess::Options o;
  o.executable = bv_cef::FindBrowserExecutable(settings.browser_executable_path.ToString());
  if (o.executable.empty()) {
    fprintf(stderr, "bv-cef: no browser executable found (%s)\n",
            settings.browser_executable_path.empty() ? "/usr/lib/chromium/chromium, chromium on PATH"
                                                     : settings.browser_executable_path.ToString().c_str());
    return false;
  }
  if (settings.cache_path.empty()) {
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/bv-cef-profile-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable buffer with its own
    // terminator.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
      fprintf(stderr, "bv-cef: cannot make a temporary profile folder\n");
      return false;
    }
    o.user_data_dir = buf.data();
    o.temporary_profile = true;
  } else {
    o.user_data_dir = settings.cache_path.ToString();
    if (!bv_cef::MakePrivateDirectory(o.user_data_dir)) {
      fprintf(stderr, "bv-cef: cannot make the profile folder %s\n", o.user_data_dir.c_str());
      return false;
    }
  }
  o.user_agent = settings.user_agent.ToString();
  o.log_file = settings.log_file.ToString();
  o.log_severity = settings.log_severity;
  o.subprocess_path = settings.browser_subprocess_path.ToString();
  if (o.subprocess_path.empty()) {
    // As the framework does: this program itself, run with --type=renderer.
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    // readlink writes no terminator, so the length comes from its result. If it fails, the path
    // stays empty.
    if (n > 0) o.subprocess_path.assign(self, static_cast<size_t>(n));
  }
  if (!settings.command_line_args_disabled) {
    // Starts at 1 to skip the program name. The rest is passed on to the browser and also decides
    // headless_.
    for (int i = 1; i < args.argc; ++i) {
      if (args.argv[i]) o.passthrough.push_back(args.argv[i]);
    }
  }
  return bv_cef::BrowserProcess::Initialize(o, application);
}

void CefShutdown() { bv_cef::BrowserProcess::Shutdown(); }

void CefRunMessageLoop() {
  if (bv_cef::BrowserProcess* p = bv_cef::BrowserProcess::Get()) p->loop()->Run();
}

// From another thread it posts itself to the UI thread, where the first branch then quits the
// loop.
void CefQuitMessageLoop() {
  if (CefCurrentlyOn(TID_UI)) {
    if (bv_cef::BrowserProcess* p = bv_cef::BrowserProcess::Get()) p->loop()->Quit();
    return;
  }
  CefPostTask(TID_UI, base::Closure([] { CefQuitMessageLoop(); }));
}

void CefDoMessageLoopWork() {
  if (bv_cef::BrowserProcess* p = bv_cef::BrowserProcess::Get()) p->loop()->RunOnce(false);
}

bool CefBrowserHost::CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client, const CefString& url,
                                   const CefBrowserSettings&, CefRefPtr<CefRequestContext>) {
  if (CefCurrentlyOn(TID_UI)) {
    bv_cef::BrowserProcess* p = bv_cef::BrowserProcess::Get();
    // On the UI thread the result tells whether the launch or request was made; from another
    // thread it tells only whether the task was posted.
    return p && p->CreateBrowser(windowInfo, client, url.ToString());
  }
  // The task outlives this call, so it captures copies and not the caller's references. It looks
  // the process up again when it runs, as a shutdown may have come first.
  CefWindowInfo window = windowInfo;
  std::string u = url.ToString();
  return CefPostTask(TID_UI, base::Closure([window, client, u] {
                       if (bv_cef::BrowserProcess* p = bv_cef::BrowserProcess::Get()) p->CreateBrowser(window, client, u);
                     }));
}
