#include "channels/CRawSocket.h"

#include <poll.h>

namespace bv_transfers {

int CRawSocket::waitAvailable(int type, int timeoutMs) {
  if (type != kReadable && type != kWritable) return 1;
  if (m_socket < 0) return 2;
  // poll rather than select: a descriptor beyond FD_SETSIZE is fine.
  struct pollfd pfd;
  pfd.fd = m_socket;
  pfd.events = type == kReadable ? POLLIN : POLLOUT;
  pfd.revents = 0;
  const int rc = ::poll(&pfd, 1, timeoutMs);
  if (rc <= 0 || (pfd.revents & (POLLNVAL | POLLERR))) return 2;
  return (pfd.revents & pfd.events) ? 0 : 2;
}

}  // namespace bv_transfers
