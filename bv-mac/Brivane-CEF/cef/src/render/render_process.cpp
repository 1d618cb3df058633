// The render side of one browser, in the helper process: the app's render
// process handler, fed by the browser process over the socket.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "include/cef_app.h"
#include "src/common/bounded_json.h"
#include "src/common/list_value.h"
#include "src/loop/message_loop.h"
#include "src/render/ipc_channel.h"
#include "src/render/render_runtime.h"

namespace bv_cef {
namespace {

class RenderProcess;
// Set by CefExecuteProcess around Run; while it is null, bridges, scripts and messages go nowhere.
RenderProcess* g_render = nullptr;  // render thread

class RenderBrowser;

// One frame as the app sees it. The app may keep a reference after the browser is gone; Detach
// then leaves browser_ null, so IsValid is false and scripts are dropped.
class RenderFrame : public CefFrame {
 public:
  RenderFrame(RenderBrowser* browser, int64_t id, bool main) : browser_(browser), id_(id), main_(main) {}
  bool IsValid() override { return browser_ != nullptr; }
  bool IsMain() override { return main_; }
  CefString GetName() override { return CefString(); }
  int64_t GetIdentifier() override { return id_; }
  CefRefPtr<CefFrame> GetParent() override { return nullptr; }
  CefString GetURL() override { return url_; }
  CefRefPtr<CefBrowser> GetBrowser() override;
  void ExecuteJavaScript(const CefString& code, const CefString& url, int start_line) override;
  void LoadURL(const CefString& url) override;
  void LoadRequest(CefRefPtr<CefRequest> request) override {
    if (request) LoadURL(request->GetURL());
  }

  void set_url(const std::string& url) { url_ = url; }
  void set_context(int context) { context_ = context; }
  int context() const { return context_; }
  void Detach() { browser_ = nullptr; }

 private:
  RenderBrowser* browser_;  // not owned; cleared when the browser goes
  const int64_t id_;
  const bool main_;
  std::string url_;
  int context_ = 0;  // the frame's current page context
  IMPLEMENT_REFCOUNTING(RenderFrame);
};

// The browser as the render side knows it. It owns its frames by id, and they point back without a
// reference, so there is no cycle; Detach must cut those pointers before the browser goes.
class RenderBrowser : public CefBrowser {
 public:
  RenderBrowser(int id, bool popup) : id_(id), popup_(popup) {}
  CefRefPtr<CefBrowserHost> GetHost() override { return nullptr; }
  bool CanGoBack() override { return false; }
  bool CanGoForward() override { return false; }
  void GoBack() override { Script("history.back()"); }
  void GoForward() override { Script("history.forward()"); }
  void Reload() override { Script("location.reload()"); }
  void StopLoad() override { Script("window.stop()"); }
  int GetIdentifier() override { return id_; }
  bool IsSame(CefRefPtr<CefBrowser> that) override { return that && that->GetIdentifier() == id_; }
  bool IsPopup() override { return popup_; }
  bool HasDocument() override { return main_ != nullptr; }
  CefRefPtr<CefFrame> GetMainFrame() override { return main_.get(); }
  CefRefPtr<CefFrame> GetFrame(int64_t identifier) override {
    auto it = frames_.find(identifier);
    return it == frames_.end() ? nullptr : it->second.get();
  }
  size_t GetFrameCount() override { return frames_.size(); }
  void GetFrameIdentifiers(std::vector<int64_t>& ids) override {
    for (auto& f : frames_) ids.push_back(f.first);
  }
  bool SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) override;

  // Finds or makes the frame for id. A frame that gets a new context keeps its object, so
  // references the app holds see the new URL and context.
  CefRefPtr<RenderFrame> Frame(int64_t id, bool main) {
    CefRefPtr<RenderFrame>& f = frames_[id];
    if (!f) f = new RenderFrame(this, id, main);
    if (main) main_ = f;
    return f;
  }
  void Detach() {
    for (auto& f : frames_) f.second->Detach();
    frames_.clear();
    main_ = nullptr;
  }

 private:
  void Script(const char* code) {
    if (main_) main_->ExecuteJavaScript(code, "", 0);
  }
  const int id_;
  const bool popup_;
  CefRefPtr<RenderFrame> main_;
  std::map<int64_t, CefRefPtr<RenderFrame>> frames_;
  IMPLEMENT_REFCOUNTING(RenderBrowser);
};

// A page context known here by its id: code for it is sent over the channel, not run in this
// object.
class RenderContext : public CefV8Context {
 public:
  RenderContext(int id, CefRefPtr<RenderBrowser> browser, CefRefPtr<RenderFrame> frame)
      : id_(id), browser_(browser), frame_(frame) {}
  bool IsValid() override { return valid_; }
  CefRefPtr<CefBrowser> GetBrowser() override { return browser_.get(); }
  CefRefPtr<CefFrame> GetFrame() override { return frame_.get(); }
  bool IsSame(CefRefPtr<CefV8Context> that) override { return that && ContextId(that) == id_; }
  int id() const { return id_; }
  void Invalidate() { valid_ = false; }

 private:
  const int id_;
  bool valid_ = true;
  CefRefPtr<RenderBrowser> browser_;
  CefRefPtr<RenderFrame> frame_;
  IMPLEMENT_REFCOUNTING(RenderContext);
};

// Two function names announced in the ready message, and the sink for calls. The sink is not
// owned, so it must be unregistered before it is destroyed.
struct Bridge {
  std::string query_function;
  std::string cancel_function;
  BridgeCallSink* sink;
};

// Owns the render side: the loop, the channel, the browser and its live contexts. Run sends ready,
// then turns the loop while OnIpcMessage routes what comes in to the app's handler, until
// OnIpcClosed ends it.
class RenderProcess : public IpcChannel::Delegate {
 public:
  RenderProcess(CefRefPtr<CefApp> app, int fd) : app_(app), channel_(&loop_, fd, this) {
    MessageLoop::SetForThread(TID_RENDERER, &loop_);
    handler_ = app_ ? app_->GetRenderProcessHandler() : nullptr;
  }
  ~RenderProcess() override {
    MessageLoop::SetForThread(TID_RENDERER, nullptr);
  }

  int Run() {
    // Comes before the ready message, so bridges the app registers in this call are part of the
    // list sent.
    if (handler_) handler_->OnWebKitInitialized();
    Json::Value ready(Json::objectValue);
    ready["t"] = "ready";
    ready["bridges"] = Json::Value(Json::arrayValue);
    for (const Bridge& b : bridges_) {
      Json::Value entry(Json::objectValue);
      entry["q"] = b.query_function;
      entry["c"] = b.cancel_function;
      ready["bridges"].append(entry);
    }
    ready_sent_ = true;
    channel_.Send(ready);
    while (!done_) loop_.RunOnce(true);
    // Contexts still open when the channel closes are released as if the browser process had said
    // so: invalid first, then reported.
    for (auto& c : contexts_) {
      c.second->Invalidate();
      if (handler_) handler_->OnContextReleased(browser_.get(), c.second->GetFrame(), c.second.get());
    }
    contexts_.clear();
    if (browser_) {
      // Told before Detach, so the handler still finds the browser's frames.
      if (handler_) handler_->OnBrowserDestroyed(browser_.get());
      browser_->Detach();
    }
    return broken_ ? 1 : 0;
  }

  void Register(const std::string& q, const std::string& c, BridgeCallSink* sink) {
    if (ready_sent_) {
      fprintf(stderr, "bv-cef: bridge %s made after start-up; pages will not see it\n", q.c_str());
    }
    bridges_.push_back({q, c, sink});
  }
  void Unregister(BridgeCallSink* sink) {
    for (auto it = bridges_.begin(); it != bridges_.end();) {
      it = it->sink == sink ? bridges_.erase(it) : it + 1;
    }
  }

  bool Send(const Json::Value& m) { return channel_.Send(m); }

  // True means that the code was given to the channel, not that it ran.
  bool Evaluate(int context, const std::string& code) {
    if (!contexts_.count(context)) return false;
    Json::Value m(Json::objectValue);
    m["t"] = "eval";
    m["ctx"] = context;
    m["code"] = code;
    return channel_.Send(m);
  }

  // Routes by the type in t. Until a browser message has come the others are dropped; a second
  // browser message is ignored, and so are types not listed here.
  void OnIpcMessage(const Json::Value& m) override {
    std::string t = m["t"].isString() ? m["t"].asString() : "";
    if (t == "browser") {
      if (browser_ || !m["id"].isInt()) return;
      browser_ = new RenderBrowser(m["id"].asInt(), m["popup"].isBool() && m["popup"].asBool());
      if (handler_) handler_->OnBrowserCreated(browser_.get());
    } else if (!browser_) {
      return;
    } else if (t == "context") {
      OnContext(m);
    } else if (t == "call") {
      OnCall(m);
    } else if (t == "msg") {
      if (!m["name"].isString() || !m["args"].isArray()) return;
      CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(m["name"].asString());
      CefRefPtr<CefListValue> args = ListFromJson(m["args"]);
      // Create makes the message with its own list and there is no way to replace it, so the
      // arguments are copied in one by one.
      for (size_t i = 0; i < args->GetSize(); ++i) CopyAt(args, message->GetArgumentList(), i);
      if (handler_) handler_->OnProcessMessageReceived(browser_.get(), PID_BROWSER, message);
    }
  }

  void OnIpcClosed(bool broken) override {
    broken_ = broken;
    done_ = true;
  }

 private:
  static void CopyAt(CefRefPtr<CefListValue> from, CefRefPtr<CefListValue> to, size_t i) {
    switch (from->GetType(i)) {
      case VTYPE_BOOL: to->SetBool(i, from->GetBool(i)); break;
      case VTYPE_INT: to->SetInt(i, from->GetInt(i)); break;
      case VTYPE_DOUBLE: to->SetDouble(i, from->GetDouble(i)); break;
      case VTYPE_STRING: to->SetString(i, from->GetString(i)); break;
      case VTYPE_LIST: to->SetList(i, from->GetList(i)); break;
      default: to->SetNull(i); break;
    }
  }

  // Handles a context's start and end. An op other than created counts as release; a created id
  // already in use and a release of an unknown id are ignored.
  void OnContext(const Json::Value& m) {
    if (!m["ctx"].isInt()) return;
    int id = m["ctx"].asInt();
    if (m["op"].isString() && m["op"].asString() == "created") {
      const Json::Value& f = m["frame"];
      if (contexts_.count(id) || !f["id"].isNumeric()) return;
      // asBool takes a missing main as false but throws on a string, which makes the channel fail
      // as broken.
      CefRefPtr<RenderFrame> frame = browser_->Frame(static_cast<int64_t>(f["id"].asDouble()), f["main"].asBool());
      frame->set_url(f["url"].isString() ? f["url"].asString() : "");
      frame->set_context(id);
      CefRefPtr<RenderContext> context(new RenderContext(id, browser_, frame));
      // Stored before the handler runs, as Evaluate refuses ids that are not in contexts_ and the
      // app may run script from OnContextCreated.
      contexts_[id] = context;
      if (handler_) handler_->OnContextCreated(browser_.get(), frame.get(), context.get());
    } else {
      auto it = contexts_.find(id);
      if (it == contexts_.end()) return;
      CefRefPtr<RenderContext> context = it->second;
      // Gone from contexts_ and invalid before the handler hears of it, so script for it from
      // OnContextReleased is refused; the local reference keeps the object alive.
      contexts_.erase(it);
      context->Invalidate();
      if (handler_) handler_->OnContextReleased(browser_.get(), context->GetFrame(), context.get());
    }
  }

  // Passes a page's call to the sink of the first bridge whose query_function equals f. Calls for
  // unknown contexts, or that do not parse or match, are dropped without ending the channel.
  void OnCall(const Json::Value& m) {
    if (!m["ctx"].isInt() || !m["payload"].isString()) return;
    auto it = contexts_.find(m["ctx"].asInt());
    if (it == contexts_.end()) return;
    const std::string& payload = m["payload"].asString();
    Json::Value call;
    if (!ParseBoundedJson(payload.data(), payload.size(), call, nullptr)) return;  // the page's own garbage
    if (!call["f"].isString()) return;
    for (const Bridge& b : bridges_) {
      if (b.query_function == call["f"].asString()) {
        CefRefPtr<RenderContext> context = it->second;
        try {
          // A Json::Exception is stopped here, since one that reached OnReadable would close the
          // whole channel.
          b.sink->OnBridgeCall(context.get(), call);
        } catch (const Json::Exception&) {
          // The page wrote the call itself: drop it, the page goes on.
        }
        // Leaves at once: the sink may have registered or unregistered bridges, which can make b
        // and the loop's iterators invalid.
        return;
      }
    }
  }

  CefRefPtr<CefApp> app_;
  CefRefPtr<CefRenderProcessHandler> handler_;
  // Declared before channel_ so that it is built first and destroyed after it; the channel's
  // watches live on this loop.
  MessageLoop loop_;
  IpcChannel channel_;
  bool done_ = false;
  bool broken_ = false;
  bool ready_sent_ = false;
  std::vector<Bridge> bridges_;
  CefRefPtr<RenderBrowser> browser_;
  std::map<int, CefRefPtr<RenderContext>> contexts_;

  friend class RenderFrame;
};

CefRefPtr<CefBrowser> RenderFrame::GetBrowser() { return browser_; }

void RenderFrame::ExecuteJavaScript(const CefString& code, const CefString&, int) {
  if (g_render && browser_ && context_) g_render->Evaluate(context_, code.ToString());
}

void RenderFrame::LoadURL(const CefString& url) {
  Json::Value u(url.ToString());
  // Written as a JSON string so that quotes and backslashes in the URL stay inside the literal:
  // a.html gives location.href = "a.html".
  ExecuteJavaScript("location.href = " + WriteJson(u), "", 0);
}

bool RenderBrowser::SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) {
  if (target != PID_BROWSER || !message || !g_render) return false;
  Json::Value m(Json::objectValue);
  m["t"] = "msg";
  m["name"] = message->GetName().ToString();
  m["args"] = ListToJson(message->GetArgumentList());
  return g_render->Send(m);
}

// Returns the text after the first argument that begins with name, or null: --type=renderer with
// --type= gives renderer. The pointer is into argv.
const char* FlagValue(const CefMainArgs& args, const char* name) {
  size_t n = strlen(name);
  for (int i = 1; i < args.argc; ++i) {
    if (args.argv[i] && strncmp(args.argv[i], name, n) == 0) return args.argv[i] + n;
  }
  return nullptr;
}

}  // namespace

void RegisterBridge(const std::string& q, const std::string& c, BridgeCallSink* sink) {
  if (g_render) g_render->Register(q, c, sink);
}

void UnregisterBridge(BridgeCallSink* sink) {
  if (g_render) g_render->Unregister(sink);
}

bool EvaluateInContext(CefRefPtr<CefV8Context> context, const std::string& code) {
  int id = ContextId(context);
  // A non-zero id implies a non-null context, so IsValid can be called on it.
  return g_render && id && context->IsValid() && g_render->Evaluate(id, code);
}

// Gives 0 for null and for a CefV8Context that is not a RenderContext.
int ContextId(CefRefPtr<CefV8Context> context) {
  RenderContext* c = context ? dynamic_cast<RenderContext*>(context.get()) : nullptr;
  return c ? c->id() : 0;
}

}  // namespace bv_cef

int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void*) {
  const char* type = bv_cef::FlagValue(args, "--type=");
  // -1 tells the caller that this is not a helper process and that it goes on as the browser
  // process.
  if (!type) return -1;
  if (strcmp(type, "renderer") != 0) {
    fprintf(stderr, "bv-cef: unknown process type %s\n", type);
    return 1;
  }
  const char* fd_text = bv_cef::FlagValue(args, "--bv-ipc-fd=");
  char* end = nullptr;
  long fd = fd_text ? strtol(fd_text, &end, 10) : -1;
  // end is set just when fd_text is, hence the order of the tests. A value such as 12x, one of the
  // standard streams 0 to 2, or a number above the limit is refused.
  if (!fd_text || *end || fd < 3 || fd > 1000000) {
    fprintf(stderr, "bv-cef: render process without its socket\n");
    return 1;
  }
  bv_cef::RenderProcess process(application, static_cast<int>(fd));
  // Set after the constructor and before Run, so the app can register bridges in
  // OnWebKitInitialized, but not in GetRenderProcessHandler, which the constructor calls.
  bv_cef::g_render = &process;
  int rc = process.Run();
  // Cleared before process is destroyed, so an UnregisterBridge made during tear-down does nothing
  // instead of reaching a half-destroyed object.
  bv_cef::g_render = nullptr;
  return rc;
}
