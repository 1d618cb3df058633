#ifndef BV_CEF_SRC_RENDER_IPC_CHANNEL_H_
#define BV_CEF_SRC_RENDER_IPC_CHANNEL_H_

#include <json/json.h>

#include <memory>
#include <string>

#include "src/loop/message_loop.h"

namespace bv_cef {

// The socket between the browser process and one render process: JSON
// objects, each after its length (4 bytes, big-endian). A length above
// kMaxMessageBytes, JSON nested deeper than kMaxJsonDepth or anything but
// an object breaks the channel, as the peer's end does; so does a message
// whose reading in the delegate throws Json::Exception. Owner thread of
// the loop only.
class IpcChannel {
 public:
  class Delegate {
   public:
    virtual ~Delegate() {}
    virtual void OnIpcMessage(const Json::Value& message) = 0;
    // Once; broken says the peer broke the protocol. Neither call may
    // destroy the channel.
    virtual void OnIpcClosed(bool broken) = 0;
  };

  // Takes ownership of fd.
  IpcChannel(MessageLoop* loop, int fd, Delegate* delegate);
  ~IpcChannel();
  IpcChannel(const IpcChannel&) = delete;
  IpcChannel& operator=(const IpcChannel&) = delete;

  bool Send(const Json::Value& message);
  bool closed() const { return closed_; }
  // Ends the channel without telling the delegate.
  void Close();

 private:
  bool OnReadable();
  bool OnWritable();
  void Fail(bool broken);
  void FlushOut();

  MessageLoop* loop_;
  int fd_;
  Delegate* delegate_;  // not owned; outlives this
  bool closed_ = false;
  std::string in_;
  std::string out_;
  size_t out_offset_ = 0;
  std::unique_ptr<FdWatch> read_watch_;
  std::unique_ptr<FdWatch> write_watch_;
  bool write_watching_ = false;
};

}  // namespace bv_cef

#endif  // BV_CEF_SRC_RENDER_IPC_CHANNEL_H_
