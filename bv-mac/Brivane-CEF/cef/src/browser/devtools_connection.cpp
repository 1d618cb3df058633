/*
 * Turns a pair of pipe descriptors into commands, replies and events, all driven by the message
 * loop. Send queues a message and writes what the pipe takes at once; a write watch sends the
 * rest. Incoming bytes are cut at NULs in OnReadable, parsed in HandleMessage and routed by
 * Dispatch to the waiting reply or to the delegate. Failures on either side end in Close, which
 * acts once and leaves the descriptors open until destruction.
 */
#include "src/browser/devtools_connection.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "src/common/bounded_json.h"

namespace bv_cef {

DevToolsConnection::DevToolsConnection(MessageLoop* loop, int read_fd, int write_fd, Delegate* delegate)
    : loop_(loop), read_fd_(read_fd), write_fd_(write_fd), delegate_(delegate) {
  // Both handlers loop until the pipe reports EAGAIN; on a blocking descriptor they would stall
  // the loop's thread.
  fcntl(read_fd_, F_SETFL, fcntl(read_fd_, F_GETFL) | O_NONBLOCK);
  fcntl(write_fd_, F_SETFL, fcntl(write_fd_, F_GETFL) | O_NONBLOCK);
  read_watch_ = loop_->WatchFd(read_fd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                               [this](GIOCondition c) { return OnReadable(c); });
}

DevToolsConnection::~DevToolsConnection() {
  // The watches go first because their callbacks use this object and its descriptors. Replies
  // still pending are dropped without being called.
  read_watch_.reset();
  write_watch_.reset();
  if (read_fd_ >= 0) close(read_fd_);
  if (write_fd_ >= 0) close(write_fd_);
}

int64_t DevToolsConnection::Send(const std::string& method, const Json::Value& params,
                                 const std::string& session_id, ReplyFn reply) {
  // The reply is not called in this case; the returned 0 is the only sign, and real ids start at
  // 1.
  if (closed_) return 0;
  int64_t id = next_id_++;
  Json::Value message(Json::objectValue);
  message["id"] = Json::Int64(id);
  message["method"] = method;
  message["params"] = params.isNull() ? Json::Value(Json::objectValue) : params;
  if (!session_id.empty()) message["sessionId"] = session_id;
  // Stored before the write: if FlushOut fails, Close must find this reply too. It can therefore
  // run with "connection closed" before Send returns.
  if (reply) pending_[id] = std::move(reply);
  out_ += WriteJson(message);
  out_ += '\0';
  FlushOut();
  return id;
}

// Sends from out_offset_ on and empties the buffer only once all of it is out. If 65536 of 100000
// bytes fit, the offset stays at 65536 and the next call sends the other 34464; commands added
// meanwhile queue behind them.
void DevToolsConnection::FlushOut() {
  while (!closed_ && out_offset_ < out_.size()) {
    ssize_t n = write(write_fd_, out_.data() + out_offset_, out_.size() - out_offset_);
    if (n > 0) {
      out_offset_ += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // When OnWritable is the caller its watch is still in use, and replacing it would destroy
      // the callback that is running.
      if (!write_watching_) {
        // Replaces a watch whose callback has already ended.
        write_watch_ = loop_->WatchFd(write_fd_, static_cast<GIOCondition>(G_IO_OUT | G_IO_HUP | G_IO_ERR),
                                      [this](GIOCondition c) { return OnWritable(c); });
        write_watching_ = true;
      }
      return;
    }
    Close("pipe write failed");
    return;
  }
  out_.clear();
  out_offset_ = 0;
}

bool DevToolsConnection::OnWritable(GIOCondition) {
  FlushOut();
  if (closed_ || out_.empty()) {
    write_watching_ = false;
    return false;
  }
  return true;
}

bool DevToolsConnection::OnReadable(GIOCondition) {
  char buf[65536];
  while (!closed_) {
    ssize_t n = read(read_fd_, buf, sizeof buf);
    if (n > 0) {
      size_t start = 0;
      for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
        if (buf[i] != '\0') continue;
        // A message lying wholly in this buffer is parsed in place. If one read ends in "cd" and
        // the next starts with "e" and a NUL, the parts are joined in in_ as "cde".
        if (in_.empty()) {
          HandleMessage(buf + start, i - start);
        } else {
          in_.append(buf + start, i - start);
          std::string message;
          message.swap(in_);
          HandleMessage(message.data(), message.size());
        }
        if (closed_) return false;
        start = i + 1;
      }
      in_.append(buf + start, static_cast<size_t>(n) - start);
      // Bounds the memory used by a peer that never sends a terminator.
      if (in_.size() > kMaxMessageBytes) {
        Close("message too large");
        return false;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    Close(n == 0 ? "browser closed the pipe" : "pipe read failed");
    return false;
  }
  return false;
}

void DevToolsConnection::HandleMessage(const char* data, size_t size) {
  Json::Value message;
  std::string reason;
  if (!ParseBoundedJson(data, size, message, &reason)) {
    Close("broken message from the browser: " + reason);
    return;
  }
  try {
    Dispatch(message);
  } catch (const Json::Exception&) {
    // A member of a type its reader did not expect.
    Close("broken message from the browser: bad message");
  }
}

void DevToolsConnection::Dispatch(const Json::Value& message) {
  const Json::Value& id = message["id"];
  if (!id.isNull()) {
    // asInt64 would throw on a string or on a number outside the range, such as 1e19.
    if (!id.isInt64()) {
      Close("broken message from the browser: bad id");
      return;
    }
    auto it = pending_.find(id.asInt64());
    if (it == pending_.end()) return;  // a reply nobody waits for
    ReplyFn reply = std::move(it->second);
    // Erased before the call, since the reply may send new commands, and if it throws, Close must
    // not call it a second time.
    pending_.erase(it);
    const Json::Value& error = message["error"];
    if (error.isObject()) {
      const Json::Value& text = error["message"];
      // The text is never left empty, because an empty error means success to the reply.
      reply(Json::Value(), text.isString() && !text.asString().empty() ? text.asString() : "error");
    } else {
      const Json::Value& result = message["result"];
      reply(result.isObject() ? result : Json::Value(Json::objectValue), "");
    }
    return;
  }
  const Json::Value& method = message["method"];
  const Json::Value& session = message["sessionId"];
  // A missing session is allowed and reaches the delegate as an empty string.
  if (!method.isString() || (!session.isNull() && !session.isString())) {
    Close("broken message from the browser: bad event");
    return;
  }
  const Json::Value& params = message["params"];
  delegate_->OnDevToolsEvent(method.asString(), params.isObject() ? params : Json::Value(Json::objectValue),
                             session.isString() ? session.asString() : std::string());
}

void DevToolsConnection::Close(const std::string& reason) {
  if (closed_) return;
  // Set before any callback runs, so a Send from one of them returns 0 and adds nothing. The
  // replies fail first, then the delegate hears the reason.
  closed_ = true;
  // Watches are removed by their callbacks returning false; the one not
  // running now goes here.
  std::map<int64_t, ReplyFn> pending;
  pending.swap(pending_);
  for (auto& p : pending) p.second(Json::Value(), "connection closed");
  delegate_->OnDevToolsClosed(reason);
}

}  // namespace bv_cef
