#include "net/CConnectInterrupter.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bv_transfers {

std::atomic<bool> CConnectInterrupter::s_progressAbort(true);

void CConnectInterrupter::setProgressAbortForTesting(bool enabled) { s_progressAbort = enabled; }

CConnectInterrupter::~CConnectInterrupter() { endConnect(); }

void CConnectInterrupter::reset() {
  std::lock_guard<std::mutex> lock(m_mtx);
  m_interrupted = false;
}

void CConnectInterrupter::interrupt() {
  std::lock_guard<std::mutex> lock(m_mtx);
  m_interrupted = true;
  // Ends a connect in progress (SYN sent) as well as a handshake that waits
  // for the peer: libcurl's poll wakes up and the connect fails.
  for (int s : m_sockets) ::shutdown(s, SHUT_RDWR);
}

bool CConnectInterrupter::isInterrupted() {
  std::lock_guard<std::mutex> lock(m_mtx);
  return m_interrupted;
}

curl_socket_t CConnectInterrupter::openSocket(void* self, curlsocktype /*purpose*/,
                                              struct curl_sockaddr* address) {
  CConnectInterrupter* me = static_cast<CConnectInterrupter*>(self);
  std::lock_guard<std::mutex> lock(me->m_mtx);
  if (me->m_interrupted) return CURL_SOCKET_BAD;
  const int s = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (s < 0) return CURL_SOCKET_BAD;
  const int dup = ::fcntl(s, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) {
    ::close(s);
    return CURL_SOCKET_BAD;
  }
  me->m_sockets.push_back(dup);
  return s;
}

int CConnectInterrupter::onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // Non-zero aborts the perform (name resolution included).
  if (!s_progressAbort) return 0;
  return static_cast<CConnectInterrupter*>(self)->isInterrupted() ? 1 : 0;
}

void CConnectInterrupter::endConnect() {
  std::lock_guard<std::mutex> lock(m_mtx);
  for (int s : m_sockets) ::close(s);
  m_sockets.clear();
}

}  // namespace bv_transfers
