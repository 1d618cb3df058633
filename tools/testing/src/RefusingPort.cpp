/*
 * Holds a loopback TCP port by binding a socket without ever calling listen(), so connection
 * attempts are refused. The constructor reserves the port and the destructor frees it.
 */
#include "bv-test-support/RefusingPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace bv_test_support {

RefusingPort::RefusingPort() {
  m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free one; getsockname then reads back which.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // Saved first because close() may overwrite errno.
    const int err = errno;
    ::close(m_fd);
    throw std::runtime_error(std::string("bind: ") + std::strerror(err));
  }
  m_port = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() { ::close(m_fd); }

}  // namespace bv_test_support
