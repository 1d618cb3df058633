#ifndef BV_TRANSFERS_CHANNELS_CRAW_SOCKET_H_
#define BV_TRANSFERS_CHANNELS_CRAW_SOCKET_H_

namespace bv_transfers {

// Readiness waits on a socket descriptor it does not own.
class CRawSocket {
 public:
  enum WaitType { kReadable = 0, kWritable = 1 };

  explicit CRawSocket(int socket) : m_socket(socket) {}

  // 0 ready; 2 time-out or error; 1 for an unknown type.
  int waitAvailable(int type, int timeoutMs);
  // Nothing to set; 0.
  int setOption(int /*option*/, int /*value*/) { return 0; }

 private:
  int m_socket;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_CHANNELS_CRAW_SOCKET_H_
