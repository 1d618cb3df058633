/*
 * Drives one browser page over a DevTools session and turns the session's events into client
 * callbacks. Start prepares the session and launches the render process; OnRenderReady then
 * installs the bridge script, lets the page run and, on the last setup reply, leads to
 * SessionReady, which tells the client and loads the first URL. From there HandleEvent passes
 * protocol events to the methods that keep the frame, context and document maps, while
 * OnRenderMessage and ForwardCall carry traffic between the page and the render process. Client
 * calls such as Reload repost themselves to the UI thread, where the state is used. OnTargetGone
 * ends it all and empties that state.
 */
#include "src/browser/browser_impl.h"

#include <cstdio>

#include "include/wrapper/cef_closure_task.h"
#include "src/browser/bridge_script.h"
#include "src/browser/browser_process.h"
#include "src/browser/js_dialog_callback.h"
#include "src/browser/net_error.h"
#include "src/browser/simple_values.h"
#include "src/common/bounded_json.h"
#include "src/common/list_value.h"
#include "src/wrapper/router_protocol.h"

namespace bv_cef {
namespace {

// Every frame in the browser process gets an id of its own.
int64_t g_next_frame_identifier = 1;  // UI thread

// Limits how many failed request ids reported_ remembers.
const size_t kMaxReported = 64;

// v[key] when v is an object and it is a string, else empty.
std::string StringOf(const Json::Value& v, const char* key) {
  // JsonCpp refuses a key lookup on a value that is neither an object nor null, so the type is
  // tested first. A missing key reads as null and ends up as the empty string.
  if (!v.isObject()) return std::string();
  const Json::Value& m = v[key];
  return m.isString() ? m.asString() : std::string();
}

// Runs fn on the UI thread: now when already there, else posted.
template <class Fn>
bool OnUi(BrowserImpl* self, Fn fn) {
  // On the UI thread fn is not run here: false tells the caller to go on with its own body. True
  // means the call was posted and the caller should return.
  if (CefCurrentlyOn(TID_UI)) return false;
  // The reference keeps the browser alive until the posted task has run.
  CefRefPtr<BrowserImpl> keep(self);
  CefPostTask(TID_UI, base::Closure([keep, fn] { fn(keep.get()); }));
  return true;
}

}  // namespace

// The main frame is made at once, so calls and events that come before the first navigation
// already find it under the target's id.
BrowserImpl::BrowserImpl(BrowserProcess* process, int id, bool popup, CefRefPtr<CefClient> client,
                         const std::string& target_id, const std::string& session_id)
    : process_(process), id_(id), popup_(popup), client_(client), target_id_(target_id), session_id_(session_id) {
  // A page target's main frame has the target's id.
  main_frame_ = new FrameImpl(this, target_id_, g_next_frame_identifier++, true);
  frames_[target_id_] = main_frame_;
}

// Sends on this page's own session. Commands about the target or its window go through process_
// with an empty session id instead.
void BrowserImpl::SendCommand(const std::string& method, const Json::Value& params,
                              DevToolsConnection::ReplyFn reply) {
  process_->SendCommand(method, params, session_id_, std::move(reply));
}

void BrowserImpl::GoBack() {
  if (OnUi(this, [](BrowserImpl* b) { b->GoBack(); })) return;
  // Runs through the page's own history object. Evaluate makes the closed test, so none is needed
  // here.
  Evaluate(main_frame_.get(), "history.back()", "");
}

void BrowserImpl::GoForward() {
  if (OnUi(this, [](BrowserImpl* b) { b->GoForward(); })) return;
  Evaluate(main_frame_.get(), "history.forward()", "");
}

void BrowserImpl::Reload() {
  if (OnUi(this, [](BrowserImpl* b) { b->Reload(); })) return;
  if (!closed()) SendCommand("Page.reload", Json::Value(Json::objectValue), nullptr);
}

void BrowserImpl::StopLoad() {
  if (OnUi(this, [](BrowserImpl* b) { b->StopLoad(); })) return;
  if (!closed()) SendCommand("Page.stopLoading", Json::Value(Json::objectValue), nullptr);
}

bool BrowserImpl::IsSame(CefRefPtr<CefBrowser> that) { return that && that->GetIdentifier() == id_; }

CefRefPtr<CefFrame> BrowserImpl::GetMainFrame() {
  if (closed()) return nullptr;
  return main_frame_.get();
}

// frames_ is keyed by the protocol's frame id, so finding a frame by its numeric identifier means
// walking the map.
CefRefPtr<CefFrame> BrowserImpl::GetFrame(int64_t identifier) {
  for (auto& f : frames_) {
    if (f.second->GetIdentifier() == identifier) return f.second.get();
  }
  return nullptr;
}

void BrowserImpl::GetFrameIdentifiers(std::vector<int64_t>& identifiers) {
  for (auto& f : frames_) identifiers.push_back(f.second->GetIdentifier());
}

bool BrowserImpl::SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) {
  if (target != PID_RENDERER || !message || closed() || !render_) return false;
  if (!CefCurrentlyOn(TID_UI)) {
    // The task gets a copy, so the caller can go on using its own message. True then means only
    // that the message was queued; the result of the later Send is not reported.
    CefRefPtr<CefProcessMessage> copy = message->Copy();
    OnUi(this, [copy](BrowserImpl* b) { b->SendProcessMessage(PID_RENDERER, copy); });
    return true;
  }
  Json::Value m(Json::objectValue);
  m["t"] = "msg";
  m["name"] = message->GetName().ToString();
  m["args"] = ListToJson(message->GetArgumentList());
  return render_->Send(m);
}

// Moves the browser from open to closing unless the client's DoClose holds it back. A further call
// while closing does nothing, except that a forced one asks again with Target.closeTarget.
void BrowserImpl::CloseBrowser(bool force_close) {
  if (OnUi(this, [force_close](BrowserImpl* b) { b->CloseBrowser(force_close); })) return;
  if (close_state_ == CloseState::kClosed) return;
  if (close_state_ == CloseState::kClosing) {
    if (force_close) AskToClose(true);
    return;
  }
  CefRefPtr<CefLifeSpanHandler> life = client_ ? client_->GetLifeSpanHandler() : nullptr;
  // Tells OnTargetGone that the client has been asked about this close, so DoClose is not called a
  // second time when the target goes.
  do_close_called_ = true;
  if (life && life->DoClose(this)) {
    // The client keeps the window.
    do_close_called_ = false;
    return;
  }
  close_state_ = CloseState::kClosing;
  AskToClose(force_close);
}

void BrowserImpl::AskToClose(bool force) {
  CefRefPtr<BrowserImpl> self(this);
  Json::Value target(Json::objectValue);
  target["targetId"] = target_id_;
  if (force) {
    process_->SendCommand("Target.closeTarget", target, "", nullptr);
    return;
  }
  // Page.close runs the page's beforeunload handlers first.
  unload_pending_ = true;
  // When Page.close itself fails, the target is closed directly. The captured reference keeps the
  // browser alive until the reply comes.
  SendCommand("Page.close", Json::Value(Json::objectValue), [self, target](const Json::Value&, const std::string& error) {
    if (!error.empty() && !self->closed()) self->process_->SendCommand("Target.closeTarget", target, "", nullptr);
  });
}

void BrowserImpl::SetFocus(bool focus) {
  if (OnUi(this, [focus](BrowserImpl* b) { b->SetFocus(focus); })) return;
  // Only gaining focus has a command; SetFocus(false) does nothing.
  if (focus && !closed()) SendCommand("Page.bringToFront", Json::Value(Json::objectValue), nullptr);
}

void BrowserImpl::SetWindowBounds(const CefRect& r) {
  if (OnUi(this, [r](BrowserImpl* b) { b->SetWindowBounds(r); })) return;
  // window_id_ is filled by a reply that Start asks for. Until then there is no window to address
  // and the call is dropped.
  if (closed() || window_id_ == 0) return;
  // A maximised window takes no position or size: make it normal first.
  Json::Value state(Json::objectValue);
  state["windowId"] = window_id_;
  state["bounds"]["windowState"] = "normal";
  process_->SendCommand("Browser.setWindowBounds", state, "", nullptr);
  Json::Value bounds(Json::objectValue);
  bounds["windowId"] = window_id_;
  bounds["bounds"]["left"] = r.x;
  bounds["bounds"]["top"] = r.y;
  bounds["bounds"]["width"] = r.width;
  bounds["bounds"]["height"] = r.height;
  process_->SendCommand("Browser.setWindowBounds", bounds, "", nullptr);
}

void BrowserImpl::GetWindowBounds(CefRefPtr<CefWindowBoundsCallback> callback) {
  if (!callback) return;
  if (OnUi(this, [callback](BrowserImpl* b) { b->GetWindowBounds(callback); })) return;
  if (closed() || window_id_ == 0) {
    // The refusal is posted, so the callback does not run inside this call.
    CefPostTask(TID_UI, base::Closure([callback] { callback->OnWindowBounds(false, CefRect()); }));
    return;
  }
  Json::Value params(Json::objectValue);
  params["windowId"] = window_id_;
  process_->SendCommand("Browser.getWindowBounds", params, "", [callback](const Json::Value& result, const std::string& error) {
    const Json::Value& b = result["bounds"];
    if (!error.empty() || !b.isObject()) {
      callback->OnWindowBounds(false, CefRect());
      return;
    }
    // A side missing from the reply becomes 0, as JsonCpp reads null as 0.
    callback->OnWindowBounds(true, CefRect(b["left"].asInt(), b["top"].asInt(), b["width"].asInt(), b["height"].asInt()));
  });
}

void BrowserImpl::Start(const std::string& initial_url, bool waiting_for_debugger) {
  // Commands on one session are handled in order: everything below is in
  // place before the page runs on (runIfWaitingForDebugger) and before
  // the first navigation.
  Json::Value none(Json::objectValue);
  SendCommand("Page.enable", none, nullptr);
  SendCommand("Runtime.enable", none, nullptr);
  SendCommand("Network.enable", none, nullptr);
  // Only document loads are paused, and before they are sent, so images and scripts pass without a
  // stop. Each paused load arrives as Fetch.requestPaused, where the client may refuse it.
  Json::Value fetch(Json::objectValue);
  Json::Value pattern(Json::objectValue);
  pattern["urlPattern"] = "*";
  pattern["resourceType"] = "Document";
  pattern["requestStage"] = "Request";
  fetch["patterns"].append(pattern);
  SendCommand("Fetch.enable", fetch, nullptr);

  Json::Value window(Json::objectValue);
  window["targetId"] = target_id_;
  CefRefPtr<BrowserImpl> self(this);
  // A reply without a whole-number windowId leaves window_id_ as it was.
  process_->SendCommand("Browser.getWindowForTarget", window, "", [self](const Json::Value& result, const std::string&) {
    if (result["windowId"].isInt()) self->window_id_ = result["windowId"].asInt();
  });

  // The page stays paused until the render process has told which bridge
  // functions its pages get.
  initial_url_ = initial_url;
  // OnRenderReady reads this value and the URL above, so both are set before the render process is
  // started.
  waiting_for_debugger_ = waiting_for_debugger;
  render_.reset(new RenderHost(process_->loop(), this));
  render_->Start(process_->options().subprocess_path, id_, popup_, 10000);
}

void BrowserImpl::OnRenderReady(const Json::Value& bridges) {
  if (closed()) return;
  Json::Value none(Json::objectValue);
  Json::Value binding(Json::objectValue);
  binding["name"] = kBridgeBinding;
  // The bridge script picks the binding up from window as it starts, so the binding is requested
  // first.
  SendCommand("Runtime.addBinding", binding, nullptr);
  Json::Value script(Json::objectValue);
  script["source"] = MakeBridgeScript(bridges);
  SendCommand("Page.addScriptToEvaluateOnNewDocument", script, nullptr);
  // The session runs its commands in order, so the page resumes with its
  // bridges in place. Not later: a target without an opener answers
  // Page.getFrameTree only once it runs.
  if (waiting_for_debugger_) SendCommand("Runtime.runIfWaitingForDebugger", none, nullptr);
  // The last setup reply says the session is ready.
  CefRefPtr<BrowserImpl> self(this);
  std::string url = initial_url_;
  SendCommand("Page.getFrameTree", none, [self, url](const Json::Value&, const std::string& error) {
    // The browser may have closed while the reply was on its way.
    if (!error.empty() || self->closed()) return;
    self->SessionReady(url);
  });
}

void BrowserImpl::OnRenderMessage(const Json::Value& m) {
  if (closed()) return;
  std::string t = m["t"].isString() ? m["t"].asString() : "";
  if (t == "eval") {
    // The render process may still name a context that has been released in the meantime; such
    // code is dropped.
    if (!m["ctx"].isInt() || !m["code"].isString() || !context_frames_.count(m["ctx"].asInt())) return;
    Json::Value params(Json::objectValue);
    params["contextId"] = m["ctx"].asInt();
    // The line break matters: if the code ends in a line comment, that comment would otherwise
    // swallow the closing void.
    params["expression"] = m["code"].asString() + "\n;void 0;";
    params["returnByValue"] = true;
    SendCommand("Runtime.evaluate", params, nullptr);
  } else if (t == "msg") {
    if (!m["name"].isString() || !m["args"].isArray() || !client_) return;
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(m["name"].asString());
    CefRefPtr<CefListValue> from = ListFromJson(m["args"]);
    CefRefPtr<CefListValue> to = message->GetArgumentList();
    // Entries are copied by index into the list the message already owns. A type without a case
    // here becomes null rather than being skipped, so the later arguments keep their positions.
    for (size_t i = 0; i < from->GetSize(); ++i) {
      switch (from->GetType(i)) {
        case VTYPE_BOOL: to->SetBool(i, from->GetBool(i)); break;
        case VTYPE_INT: to->SetInt(i, from->GetInt(i)); break;
        case VTYPE_DOUBLE: to->SetDouble(i, from->GetDouble(i)); break;
        case VTYPE_STRING: to->SetString(i, from->GetString(i)); break;
        case VTYPE_LIST: to->SetList(i, from->GetList(i)); break;
        default: to->SetNull(i); break;
      }
    }
    client_->OnProcessMessageReceived(this, PID_RENDERER, message);
  }
}

// Reports the end of the render process that render_ runs. A crash of the page itself reaches the
// same client callback through OnTargetCrashed.
void BrowserImpl::OnRenderGone(cef_termination_status_t status) {
  if (closed()) return;
  CefRefPtr<CefRequestHandler> handler = client_ ? client_->GetRequestHandler() : nullptr;
  if (handler) handler->OnRenderProcessTerminated(this, status);
}

void BrowserImpl::OnContextCreated(const Json::Value& ctx) {
  if (!ctx.isObject()) return;
  const Json::Value& aux = ctx["auxData"];
  // Only a frame's default context is tracked. Others, such as isolated worlds, get no entry, so
  // binding calls and evaluations that name them are ignored.
  if (!ctx["id"].isInt() || !aux.isObject() || !aux["isDefault"].isBool() || !aux["isDefault"].asBool() ||
      !aux["frameId"].isString()) {
    return;
  }
  int id = ctx["id"].asInt();
  std::string frame_id = aux["frameId"].asString();
  context_frames_[id] = frame_id;
  // The reverse map holds just the newest context of a frame, while context_frames_ keeps an older
  // one until it is released.
  frame_contexts_[frame_id] = id;
  CefRefPtr<FrameImpl> frame = GetOrMakeFrame(frame_id);
  if (render_) {
    Json::Value m(Json::objectValue);
    m["t"] = "context";
    m["op"] = "created";
    m["ctx"] = id;
    // JSON numbers are sent as doubles here, which hold whole numbers exactly up to 2^53; the
    // identifiers count up from 1.
    m["frame"]["id"] = static_cast<double>(frame->GetIdentifier());
    m["frame"]["main"] = frame->IsMain();
    m["frame"]["url"] = frame->GetURL().ToString();
    render_->Send(m);
  }
}

void BrowserImpl::ReleaseContext(int id) {
  auto it = context_frames_.find(id);
  if (it == context_frames_.end()) return;
  auto fc = frame_contexts_.find(it->second);
  // The reverse entry goes only if it still names this context. If a frame had context 7 and then
  // got 9, releasing 7 leaves the frame on 9.
  if (fc != frame_contexts_.end() && fc->second == id) frame_contexts_.erase(fc);
  context_frames_.erase(it);
  if (render_) {
    Json::Value m(Json::objectValue);
    m["t"] = "context";
    m["op"] = "released";
    m["ctx"] = id;
    render_->Send(m);
  }
}

void BrowserImpl::OnBindingCalled(const Json::Value& params) {
  // Calls through other bindings, or without a context to answer in, are ignored.
  if (StringOf(params, "name") != kBridgeBinding || !params["executionContextId"].isInt()) return;
  int ctx = params["executionContextId"].asInt();
  auto frame = context_frames_.find(ctx);
  if (frame == context_frames_.end()) return;
  std::string payload = StringOf(params, "payload");
  Json::Value call;
  // A drop report counts only when it comes from the main frame, whose id is the target's. From
  // any other frame the same payload is treated as an ordinary call.
  if (frame->second == target_id_ && ParseBoundedJson(payload.data(), payload.size(), call, nullptr) &&
      call["k"].isString() && call["k"].asString() == "drop") {
    if (drop_in_progress_) return;
    TakeDroppedFiles(ctx);
    return;
  }
  if (drop_in_progress_) {
    // Calls made while a drop is being read wait their turn, so the client hears of the files
    // before it hears of these queries. Once 1000 are waiting, further ones are discarded.
    if (held_calls_.size() < 1000) held_calls_.emplace_back(ctx, payload);
    return;
  }
  ForwardCall(ctx, payload);
}

void BrowserImpl::ForwardCall(int ctx, const std::string& payload) {
  // A call that was held during a drop may outlive its context.
  if (!context_frames_.count(ctx)) return;
  Json::Value m(Json::objectValue);
  m["t"] = "call";
  m["ctx"] = ctx;
  m["payload"] = payload;
  if (render_ && render_->Send(m)) return;
  // No render process to take it: the page's query is answered here, as
  // its router would answer one that no handler takes.
  Json::Value call;
  // Only queries need this answer: for a cancel, the page has already deleted its entry. The page
  // counts ids from 1, so zero and negative ones match nothing.
  if (!ParseBoundedJson(payload.data(), payload.size(), call, nullptr) || !call["k"].isString() ||
      call["k"].asString() != "q" || !call["id"].isInt() || call["id"].asInt() <= 0) {
    return;
  }
  Json::Value params(Json::objectValue);
  params["contextId"] = ctx;
  // For a payload with k "q" and id 3 this gives window.__bvRouterDeliver(3,false,-1,"...",true).
  // The final true makes the page forget the query, persistent or not.
  params["expression"] = "window.__bvRouterDeliver(" + std::to_string(call["id"].asInt()) + ",false,-1," +
                         WriteJson(Json::Value(kCanceledMessage)) + ",true)\n;void 0;";
  SendCommand("Runtime.evaluate", params, nullptr);
}

// Finds the paths of dropped files in three steps: get a handle to the page's file array, list its
// items, then ask DOM.getFileInfo about each. Every outcome has to end in DropDone, because
// nothing else clears drop_in_progress_, and while it is set the page's calls are held back.
void BrowserImpl::TakeDroppedFiles(int ctx) {
  drop_in_progress_ = true;
  CefRefPtr<BrowserImpl> self(this);
  // Shared by the chain of replies, which run after this method has returned.
  auto paths = std::make_shared<std::vector<CefString>>();
  Json::Value take(Json::objectValue);
  // returnByValue is left out on purpose: the files must stay objects in the page, reached by id,
  // since a copy by value would lose their link to the disk.
  take["expression"] = "window.__bvTakeDropped()";
  take["contextId"] = ctx;
  // Groups the handles made here so that DropDone can release them with one command.
  take["objectGroup"] = "bv-drop";
  SendCommand("Runtime.evaluate", take, [self, paths](const Json::Value& r, const std::string& error) {
    std::string array = StringOf(r["result"], "objectId");
    if (!error.empty() || array.empty()) return self->DropDone(paths);
    Json::Value props(Json::objectValue);
    props["objectId"] = array;
    props["ownProperties"] = true;
    self->SendCommand("Runtime.getProperties", props, [self, paths](const Json::Value& r, const std::string& error) {
      std::vector<std::string> files;
      if (error.empty() && r["result"].isArray()) {
        for (const Json::Value& p : r["result"]) {
          std::string name = StringOf(p, "name");
          std::string object = StringOf(p["value"], "objectId");
          // Keeps the array items and passes over its other properties: "0" and "12" are taken,
          // "length" is not.
          if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos && !object.empty()) {
            files.push_back(object);
          }
        }
      }
      if (files.empty()) return self->DropDone(paths);
      // Commands answer in order: the last reply ends the drop.
      for (size_t i = 0; i < files.size(); ++i) {
        Json::Value info(Json::objectValue);
        info["objectId"] = files[i];
        bool last = i + 1 == files.size();
        self->SendCommand("DOM.getFileInfo", info, [self, paths, last](const Json::Value& r, const std::string& error) {
          // A file without a path is left out, and the others still count.
          if (error.empty() && r["path"].isString() && !r["path"].asString().empty()) paths->push_back(r["path"].asString());
          if (last) self->DropDone(paths);
        });
      }
    });
  });
}

void BrowserImpl::DropDone(std::shared_ptr<std::vector<CefString>> paths) {
  Json::Value group(Json::objectValue);
  group["objectGroup"] = "bv-drop";
  SendCommand("Runtime.releaseObjectGroup", group, nullptr);
  CefRefPtr<CefDragHandler> drag = client_ ? client_->GetDragHandler() : nullptr;
  // The client hears of the files only now, after the drop, because their paths were not known
  // earlier. If no path was found it hears nothing.
  if (drag && !paths->empty() && !closed()) drag->OnDragEnter(this, MakeFileDragData(*paths), DRAG_OPERATION_COPY);
  // Cleared after the client's callback, so calls that arrive during it still queue behind the
  // earlier ones.
  drop_in_progress_ = false;
  // Sends the held calls on in their order. If a new drop begins meanwhile, the loop stops and the
  // rest wait for that drop's own DropDone.
  while (!held_calls_.empty() && !drop_in_progress_) {
    std::pair<int, std::string> call = held_calls_.front();
    held_calls_.pop_front();
    ForwardCall(call.first, call.second);
  }
}

void BrowserImpl::SessionReady(const std::string& initial_url) {
  CefRefPtr<CefLifeSpanHandler> life = client_ ? client_->GetLifeSpanHandler() : nullptr;
  if (life) life->OnAfterCreated(this);
  // The client may have closed the browser from within OnAfterCreated.
  if (closed()) return;
  if (!initial_url.empty()) Navigate(main_frame_.get(), initial_url);
}

CefRefPtr<FrameImpl> BrowserImpl::FindFrame(const std::string& devtools_id) {
  auto it = frames_.find(devtools_id);
  return it == frames_.end() ? nullptr : it->second;
}

// Whichever event names a frame first creates it, be it an attach, a context, a request or a
// navigation, so the code does not depend on their order. An empty id stands for the main frame.
CefRefPtr<FrameImpl> BrowserImpl::GetOrMakeFrame(const std::string& devtools_id) {
  if (devtools_id.empty()) return main_frame_;
  CefRefPtr<FrameImpl> frame = FindFrame(devtools_id);
  if (!frame) {
    frame = new FrameImpl(this, devtools_id, g_next_frame_identifier++, false);
    frames_[devtools_id] = frame;
  }
  return frame;
}

void BrowserImpl::Evaluate(FrameImpl* frame, const std::string& code, const std::string& script_url) {
  if (closed() || !frame) return;
  Json::Value params(Json::objectValue);
  auto ctx = frame_contexts_.find(frame->devtools_id());
  // Without a contextId the protocol evaluates in the page's main frame, so the id may be missing
  // for that frame only.
  if (ctx != frame_contexts_.end()) {
    params["contextId"] = ctx->second;
  } else if (!frame->IsMain()) {
    return;  // the frame has no document to run in
  }
  // The trailing void keeps the result out of the session (nothing is held
  // for it); the source URL names the script in error reports.
  std::string expression = code + "\n;void 0;";
  // A URL with white space is left out: a line break in it would end the comment, and the
  // remainder would run as code.
  if (!script_url.empty() && script_url.find_first_of("\r\n \t") == std::string::npos) {
    expression += "\n//# sourceURL=" + script_url;
  }
  params["expression"] = expression;
  params["returnByValue"] = true;
  SendCommand("Runtime.evaluate", params, nullptr);
}

void BrowserImpl::Navigate(FrameImpl* frame, const std::string& url) {
  if (closed() || !frame) return;
  Json::Value params(Json::objectValue);
  params["url"] = url;
  // Without a frameId the protocol navigates the top frame.
  if (!frame->IsMain()) params["frameId"] = frame->devtools_id();
  CefRefPtr<BrowserImpl> self(this);
  std::string frame_id = frame->devtools_id();
  // Failure comes in two forms: an error when the command itself is refused, and an errorText
  // within a normal reply when the load fails. A lost connection is not reported as a load error.
  SendCommand("Page.navigate", params, [self, frame_id, url](const Json::Value& result, const std::string& error) {
    if (self->closed()) return;
    if (!error.empty()) {
      // The protocol refused the URL itself.
      if (error != "connection closed") self->ReportLoadError(frame_id, "net::ERR_INVALID_URL", url, "");
      return;
    }
    std::string text = StringOf(result, "errorText");
    // For a document the loader id equals the network request id. Passing it on lets this reply
    // and the Network.loadingFailed event of the same load produce one report between them.
    if (!text.empty()) self->ReportLoadError(frame_id, text, url, StringOf(result, "loaderId"));
  });
}

void BrowserImpl::ReportLoadError(const std::string& frame_id, const std::string& error_text, const std::string& url,
                                  const std::string& request_id) {
  // An empty id, as with a refused URL, cannot be matched and is always reported.
  if (!request_id.empty()) {
    for (const auto& r : reported_) {
      if (r == request_id) return;
    }
    reported_.push_back(request_id);
    // The 65th id pushes out the oldest one.
    if (reported_.size() > kMaxReported) reported_.pop_front();
  }
  CefRefPtr<CefLoadHandler> load = client_ ? client_->GetLoadHandler() : nullptr;
  if (!load) return;
  // "net::ERR_ABORTED" is passed on as "ERR_ABORTED"; text without the prefix stays as it is.
  std::string name = error_text.compare(0, 5, "net::") == 0 ? error_text.substr(5) : error_text;
  load->OnLoadError(this, GetOrMakeFrame(frame_id).get(), NetErrorFromText(error_text), name, url);
}

// Sorts the session's events by name; names not listed are ignored. Several branches work as pairs
// through a shared map: a document request is stored until it finishes or fails, and a response's
// status is kept until its frame stops loading.
void BrowserImpl::HandleEvent(const std::string& method, const Json::Value& params) {
  if (closed()) return;
  if (method == "Fetch.requestPaused") {
    OnRequestPaused(params);
  } else if (method == "Page.javascriptDialogOpening") {
    OnDialogOpening(params);
  } else if (method == "Page.javascriptDialogClosed") {
    OnDialogClosed(params);
  } else if (method == "Page.frameNavigated") {
    OnFrameNavigated(params["frame"]);
  } else if (method == "Page.frameAttached") {
    CefRefPtr<FrameImpl> f = GetOrMakeFrame(StringOf(params, "frameId"));
    f->set_parent_id(StringOf(params, "parentFrameId"));
  } else if (method == "Page.frameDetached") {
    std::string id = StringOf(params, "frameId");
    auto it = frames_.find(id);
    // The main frame is not removed here; it stays until OnTargetGone.
    if (it != frames_.end() && it->second != main_frame_) {
      it->second->Detach();
      frames_.erase(it);
    }
  } else if (method == "Page.frameStartedLoading") {
    if (StringOf(params, "frameId") == target_id_) {
      CefRefPtr<CefLoadHandler> load = client_ ? client_->GetLoadHandler() : nullptr;
      if (load) load->OnLoadingStateChange(this, true, false, false);
    }
  } else if (method == "Page.frameStoppedLoading") {
    std::string id = StringOf(params, "frameId");
    // A load ends only where a document came: not for the blank page a
    // browser starts on, nor for a navigation that was refused.
    if (!committed_.erase(id)) return;
    CefRefPtr<CefLoadHandler> load = client_ ? client_->GetLoadHandler() : nullptr;
    CefRefPtr<FrameImpl> frame = FindFrame(id);
    if (load && frame) {
      auto status = http_status_.find(id);
      // A status of 0 means that no HTTP response was recorded for this frame.
      load->OnLoadEnd(this, frame.get(), status == http_status_.end() ? 0 : status->second);
      if (frame == main_frame_) load->OnLoadingStateChange(this, false, false, false);
    }
  } else if (method == "Network.requestWillBeSent") {
    // Network.loadingFailed gives the request id but neither frame nor URL, so both are stored
    // here. A redirect reuses the id and overwrites the entry with the newer URL. While 256
    // requests are open, further ones are not stored.
    if (StringOf(params, "type") == "Document" && documents_.size() < 256) {
      documents_[StringOf(params, "requestId")] = {StringOf(params, "frameId"), StringOf(params["request"], "url")};
    }
  } else if (method == "Network.responseReceived") {
    if (StringOf(params, "type") == "Document") {
      const Json::Value& response = params["response"];
      if (response.isObject() && response["status"].isInt()) {
        http_status_[StringOf(params, "frameId")] = response["status"].asInt();
      }
    }
  } else if (method == "Network.loadingFinished") {
    documents_.erase(StringOf(params, "requestId"));
  } else if (method == "Network.loadingFailed") {
    std::string id = StringOf(params, "requestId");
    auto it = documents_.find(id);
    if (it != documents_.end()) {
      // Copied out first, because erasing the entry destroys the values that the report needs.
      Document doc = it->second;
      documents_.erase(it);
      ReportLoadError(doc.frame_id, StringOf(params, "errorText"), doc.url, id);
    }
  } else if (method == "Runtime.executionContextCreated") {
    OnContextCreated(params["context"]);
  } else if (method == "Runtime.executionContextDestroyed") {
    if (params["executionContextId"].isInt()) ReleaseContext(params["executionContextId"].asInt());
  } else if (method == "Runtime.executionContextsCleared") {
    // The ids are collected first, since ReleaseContext erases from the very map this loop walks.
    std::vector<int> ids;
    for (auto& c : context_frames_) ids.push_back(c.first);
    for (int id : ids) ReleaseContext(id);
  } else if (method == "Runtime.bindingCalled") {
    OnBindingCalled(params);
  } else if (method == "Inspector.targetCrashed") {
    OnTargetCrashed("crashed");
  } else if (method == "Inspector.detached") {
    detach_reason_ = StringOf(params, "reason");
  }
}

void BrowserImpl::OnFrameNavigated(const Json::Value& f) {
  std::string id = StringOf(f, "id");
  CefRefPtr<FrameImpl> frame = GetOrMakeFrame(id);
  // The protocol sends the fragment apart from the URL, with its "#": "a.html" and "#top" become
  // "a.html#top".
  frame->set_url(StringOf(f, "url") + StringOf(f, "urlFragment"));
  frame->set_name(StringOf(f, "name"));
  // A missing parent id does not overwrite the one learned when the frame was attached.
  if (!StringOf(f, "parentId").empty()) frame->set_parent_id(StringOf(f, "parentId"));
  // The blank page a browser starts on is not a document, but about:blank counts once another page
  // has been shown. Only ids put in committed_ get an OnLoadEnd later.
  if (frame == main_frame_ && frame->GetURL() != "about:blank") has_document_ = true;
  if (has_document_ || frame != main_frame_) committed_.insert(id);
  CefRefPtr<CefLoadHandler> load = client_ ? client_->GetLoadHandler() : nullptr;
  if (load) load->OnLoadStart(this, frame.get());
  CefRefPtr<CefDisplayHandler> display = client_ ? client_->GetDisplayHandler() : nullptr;
  if (display && frame == main_frame_) display->OnAddressChange(this, frame.get(), frame->GetURL());
}

void BrowserImpl::OnRequestPaused(const Json::Value& params) {
  // Every paused request is continued or failed, or the page would hang.
  Json::Value answer(Json::objectValue);
  answer["requestId"] = params["requestId"];
  bool cancel = false;
  CefRefPtr<CefRequestHandler> handler = client_ ? client_->GetRequestHandler() : nullptr;
  // Once a close has begun the client is no longer asked, and the request simply continues.
  if (handler && close_state_ == CloseState::kOpen) {
    const Json::Value& request = params["request"];
    CefRefPtr<FrameImpl> frame = GetOrMakeFrame(StringOf(params, "frameId"));
    CefRefPtr<CefRequest> req = MakeRequest(StringOf(request, "url"), StringOf(request, "method"), true);
    // The protocol names an earlier request here only when this one was caused by a redirect.
    bool redirect = !StringOf(params, "redirectedRequestId").empty();
    cancel = handler->OnBeforeBrowse(this, frame.get(), req, redirect);
  }
  // The browser may have closed during the client's callback, and then there is no page left to
  // answer.
  if (closed()) return;
  if (cancel) {
    // Aborted keeps the current page; a blocked-by-client error would
    // replace it with an error page.
    answer["errorReason"] = "Aborted";
    SendCommand("Fetch.failRequest", answer, nullptr);
  } else {
    SendCommand("Fetch.continueRequest", answer, nullptr);
  }
}

// The page stands still until its dialog is answered. The client is asked first; if it declines,
// the browser's own dialog takes over where there is one, and otherwise an answer is given here at
// once.
void BrowserImpl::OnDialogOpening(const Json::Value& params) {
  std::string type = StringOf(params, "type");
  std::string message = StringOf(params, "message");
  CefRefPtr<JSDialogCallback> callback(new JSDialogCallback(id_));
  CefRefPtr<CefJSDialogHandler> handler = client_ ? client_->GetJSDialogHandler() : nullptr;
  const Json::Value& has_handler = params["hasBrowserHandler"];
  // The browser must say that it handles dialogs, and it must have a window to show them in.
  bool own_dialog = has_handler.isBool() && has_handler.asBool() && !process_->headless();

  if (type == "beforeunload") {
    if (handler && handler->OnBeforeUnloadDialog(this, message, false, callback.get())) return;
    if (own_dialog) {
      // The user now answers in the browser's dialog, so this callback must not send an answer as
      // well.
      callback->Disarm();
      return;
    }
    callback->Continue(true, CefString());  // leave the page
    return;
  }

  // Alert also covers types not recognised below.
  cef_jsdialog_type_t dialog_type = JSDIALOGTYPE_ALERT;
  if (type == "confirm") dialog_type = JSDIALOGTYPE_CONFIRM;
  if (type == "prompt") dialog_type = JSDIALOGTYPE_PROMPT;
  bool suppress = false;
  // True means that the client answers through the callback, now or later. suppress is looked at
  // only when it returns false.
  if (handler && handler->OnJSDialog(this, StringOf(params, "url"), dialog_type, message,
                                     StringOf(params, "defaultPrompt"), callback.get(), suppress)) {
    return;
  }
  if (suppress) {
    callback->Continue(false, CefString());
  } else if (own_dialog) {
    callback->Disarm();
  } else {
    // No window to show a dialog in: alert is acknowledged, the rest
    // cancelled.
    callback->Continue(dialog_type == JSDIALOGTYPE_ALERT, CefString());
  }
}

void BrowserImpl::OnDialogClosed(const Json::Value& params) {
  const Json::Value& left = params["result"];
  // Applies only while an unforced close is waiting on the page. A missing result counts as
  // staying, just like false.
  if (unload_pending_ && close_state_ == CloseState::kClosing && !(left.isBool() && left.asBool())) {
    // The page chose to stay: the close is over.
    close_state_ = CloseState::kOpen;
    // With this cleared, OnTargetGone asks DoClose again if the window is later closed by other
    // means.
    do_close_called_ = false;
    unload_pending_ = false;
  }
  CefRefPtr<CefJSDialogHandler> handler = client_ ? client_->GetJSDialogHandler() : nullptr;
  if (handler) handler->OnDialogClosed(this);
}

void BrowserImpl::OnTargetInfoChanged(const Json::Value& info) {
  CefRefPtr<CefDisplayHandler> display = client_ ? client_->GetDisplayHandler() : nullptr;
  if (display && info["title"].isString()) display->OnTitleChange(this, info["title"].asString());
}

void BrowserImpl::OnTargetCrashed(const std::string& status) {
  CefRefPtr<CefRequestHandler> handler = client_ ? client_->GetRequestHandler() : nullptr;
  if (handler) {
    // Every status other than "killed" is reported as a crash.
    handler->OnRenderProcessTerminated(this, status == "killed" ? TS_PROCESS_WAS_KILLED : TS_PROCESS_CRASHED);
  }
}

// The single end of a browser's life, whichever side closed it. The order matters: the client is
// asked and told while its handlers and the frames still exist, and only then are the references
// dropped.
void BrowserImpl::OnTargetGone() {
  if (closed()) return;
  CefRefPtr<BrowserImpl> self(this);  // the process drops its reference below
  CefRefPtr<CefLifeSpanHandler> life = client_ ? client_->GetLifeSpanHandler() : nullptr;
  // A window closed by its user or by the page: the client still hears
  // DoClose first.
  if (!do_close_called_ && life) life->DoClose(this);
  // Set before the callbacks below, so commands the client issues from OnBeforeClose find the
  // browser already closed.
  close_state_ = CloseState::kClosed;
  if (render_) render_->Stop();
  // Calls still held by an unfinished drop have no page left to be answered in.
  held_calls_.clear();
  if (life) life->OnBeforeClose(this);
  // The client may still hold frames after this, so each is detached before the map lets go of it.
  for (auto& f : frames_) f.second->Detach();
  frames_.clear();
  main_frame_ = nullptr;
  process_->OnBrowserClosed(this);
  // If the client keeps a reference to its browser, the two hold each other; dropping this one
  // breaks the circle.
  client_ = nullptr;
}

}  // namespace bv_cef
