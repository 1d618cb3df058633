/*
 * Carries JSON messages over a non-blocking socket, driven by fd watches on a MessageLoop. Send
 * adds a framed message to out_ and FlushOut writes what the socket takes, leaving the rest to a
 * write watch. OnReadable gathers bytes in in_ and gives each complete message to the delegate.
 * Failures on the socket or in the protocol go through Fail, which closes the channel and then
 * tells the delegate.
 */
#include "src/render/ipc_channel.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "src/common/bounded_json.h"

namespace bv_cef {

IpcChannel::IpcChannel(MessageLoop* loop, int fd, Delegate* delegate) : loop_(loop), fd_(fd), delegate_(delegate) {
  // OnReadable and FlushOut loop until EAGAIN; on a blocking socket they would stall the whole
  // loop.
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  read_watch_ = loop_->WatchFd(fd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                               [this](GIOCondition) { return OnReadable(); });
}

IpcChannel::~IpcChannel() {
  read_watch_.reset();
  write_watch_.reset();
  if (fd_ >= 0) close(fd_);
}

void IpcChannel::Close() {
  if (closed_) return;
  closed_ = true;
  // The descriptor stays open until the destructor, as the watches still refer to it.
  shutdown(fd_, SHUT_RDWR);
}

bool IpcChannel::Send(const Json::Value& message) {
  if (closed_) return false;
  std::string body = WriteJson(message);
  if (body.size() > kMaxMessageBytes) return false;
  // A body of 300 bytes gets the header bytes 0, 0, 1, 44.
  uint32_t n = static_cast<uint32_t>(body.size());
  char head[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                  static_cast<char>(n)};
  out_.append(head, 4);
  out_ += body;
  FlushOut();
  return !closed_;
}

void IpcChannel::FlushOut() {
  while (!closed_ && out_offset_ < out_.size()) {
    ssize_t n = send(fd_, out_.data() + out_offset_, out_.size() - out_offset_, MSG_NOSIGNAL);
    if (n > 0) {
      out_offset_ += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // OnWritable also gets here; a new watch would then destroy the one whose callback is
      // running.
      if (!write_watching_) {
        write_watch_ = loop_->WatchFd(fd_, static_cast<GIOCondition>(G_IO_OUT | G_IO_HUP | G_IO_ERR),
                                      [this](GIOCondition) { return OnWritable(); });
        write_watching_ = true;
      }
      return;
    }
    Fail(false);
    return;
  }
  out_.clear();
  out_offset_ = 0;
}

bool IpcChannel::OnWritable() {
  FlushOut();
  if (closed_ || out_.empty()) {
    write_watching_ = false;
    return false;
  }
  return true;
}

bool IpcChannel::OnReadable() {
  char buf[65536];
  while (!closed_) {
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n > 0) {
      in_.append(buf, static_cast<size_t>(n));
      // One read may hold several messages or part of one; closed_ is tested again since the
      // delegate may close the channel.
      while (!closed_ && in_.size() >= 4) {
        uint32_t len = (static_cast<uint32_t>(static_cast<unsigned char>(in_[0])) << 24) |
                       (static_cast<uint32_t>(static_cast<unsigned char>(in_[1])) << 16) |
                       (static_cast<uint32_t>(static_cast<unsigned char>(in_[2])) << 8) |
                       static_cast<uint32_t>(static_cast<unsigned char>(in_[3]));
        if (len > kMaxMessageBytes) {
          Fail(true);
          return false;
        }
        if (in_.size() < 4 + static_cast<size_t>(len)) break;
        Json::Value message;
        bool ok = ParseBoundedJson(in_.data() + 4, len, message, nullptr);
        in_.erase(0, 4 + static_cast<size_t>(len));
        if (!ok) {
          Fail(true);
          return false;
        }
        try {
          delegate_->OnIpcMessage(message);
        } catch (const Json::Exception&) {
          // A member of a type its reader did not expect.
          Fail(true);
          return false;
        }
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    // Reached with n at 0, the peer's end, or on a socket error; neither counts as a broken
    // protocol.
    Fail(false);
    return false;
  }
  return false;
}

// Close sets closed_ first, so the delegate is told at most once and a Send from OnIpcClosed is
// refused.
void IpcChannel::Fail(bool broken) {
  if (closed_) return;
  Close();
  delegate_->OnIpcClosed(broken);
}

}  // namespace bv_cef
