#ifndef BV_TRANSFERS_NET_CCONNECT_INTERRUPTER_H_
#define BV_TRANSFERS_NET_CCONNECT_INTERRUPTER_H_

#include <atomic>
#include <mutex>
#include <vector>

#include <curl/curl.h>

namespace bv_transfers {

// Lets another thread end a curl_helper::connect that is under way: the TCP
// connect or the TLS handshake, which could otherwise block for the whole
// connect time-out. interrupt() shuts down every socket of that connect and
// refuses new ones until reset().
//
// The sockets are reached through duplicates owned here, so a descriptor
// number libcurl has closed and the process reused is never touched.
// m_mtx is innermost: nothing is called with it held.
class CConnectInterrupter {
 public:
  CConnectInterrupter() {}
  ~CConnectInterrupter();
  CConnectInterrupter(const CConnectInterrupter&) = delete;
  CConnectInterrupter& operator=(const CConnectInterrupter&) = delete;

  // Before a run; no connect is under way.
  void reset();
  // Any thread.
  void interrupt();
  bool isInterrupted();

  // For curl_helper::connect on the connecting thread.
  static curl_socket_t openSocket(void* self, curlsocktype purpose, struct curl_sockaddr* address);
  static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  // The connect has returned: the duplicates go.
  void endConnect();

  // Tests only, process-wide: with it off, onProgress never aborts, so that
  // only the socket shutdown can end an interrupted connect.
  static void setProgressAbortForTesting(bool enabled);

 private:
  static std::atomic<bool> s_progressAbort;

  std::mutex m_mtx;
  bool m_interrupted = false;  // GUARDED_BY(m_mtx)
  std::vector<int> m_sockets;  // GUARDED_BY(m_mtx): duplicates, owned.
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_NET_CCONNECT_INTERRUPTER_H_
