#ifndef BV_CEF_SRC_BROWSER_DEVTOOLS_CONNECTION_H_
#define BV_CEF_SRC_BROWSER_DEVTOOLS_CONNECTION_H_

#include <json/json.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "src/loop/message_loop.h"

namespace bv_cef {

// The DevTools protocol over the browser's pipe: NUL-terminated JSON
// messages, commands with ids and their replies, events. Owner thread of
// the loop only.
//
// A message larger than kMaxMessageBytes, nested deeper than
// kMaxJsonDepth, or not a JSON object means a broken peer: the connection
// closes, as when the browser ends. So does a message whose reply or event
// reader throws Json::Exception (a member of an unexpected type). Message
// contents are never logged.
class DevToolsConnection {
 public:
  // result is the command's result object; error is empty on success,
  // else the protocol's error message (or "connection closed").
  typedef std::function<void(const Json::Value& result, const std::string& error)> ReplyFn;

  class Delegate {
   public:
    virtual ~Delegate() {}
    // An event; session_id is empty for the browser's own.
    virtual void OnDevToolsEvent(const std::string& method, const Json::Value& params,
                                 const std::string& session_id) = 0;
    // The pipe ended or the peer broke the protocol; reason is short and
    // holds no message text. Called once; pending replies fail after it.
    virtual void OnDevToolsClosed(const std::string& reason) = 0;
  };

  // Takes ownership of both fds (non-blocking, close-on-exec).
  DevToolsConnection(MessageLoop* loop, int read_fd, int write_fd, Delegate* delegate);
  ~DevToolsConnection();
  DevToolsConnection(const DevToolsConnection&) = delete;
  DevToolsConnection& operator=(const DevToolsConnection&) = delete;

  // Queues a command; reply (may be null) runs from the loop when the
  // answer comes, or with "connection closed". Returns the command id, 0
  // when closed.
  int64_t Send(const std::string& method, const Json::Value& params, const std::string& session_id,
               ReplyFn reply);
  bool closed() const { return closed_; }

 private:
  bool OnReadable(GIOCondition condition);
  bool OnWritable(GIOCondition condition);
  void HandleMessage(const char* data, size_t size);
  // Replies and events; may throw Json::Exception from their readers.
  void Dispatch(const Json::Value& message);
  void Close(const std::string& reason);
  void FlushOut();

  MessageLoop* loop_;
  int read_fd_;
  int write_fd_;
  Delegate* delegate_;  // not owned; outlives this
  bool closed_ = false;
  int64_t next_id_ = 1;
  std::map<int64_t, ReplyFn> pending_;
  std::string in_;
  std::string out_;
  size_t out_offset_ = 0;
  std::unique_ptr<FdWatch> read_watch_;
  std::unique_ptr<FdWatch> write_watch_;
  bool write_watching_ = false;  // write_watch_'s callback still runs
};

}  // namespace bv_cef

#endif  // BV_CEF_SRC_BROWSER_DEVTOOLS_CONNECTION_H_
