#ifndef BV_TEST_SUPPORT_REFUSING_PORT_H_
#define BV_TEST_SUPPORT_REFUSING_PORT_H_

#include <cstdint>

namespace bv_test_support {

// A TCP port on 127.0.0.1 that refuses connections for as long as this
// object lives: a socket bound to it that never listens. Unlike a port
// that was merely free a moment ago, no other process can take it meanwhile.
class RefusingPort {
 public:
  RefusingPort();  // throws std::runtime_error when no port can be bound
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  uint16_t port() const { return m_port; }

 private:
  int m_fd = -1;
  uint16_t m_port = 0;
};

}  // namespace bv_test_support

#endif  // BV_TEST_SUPPORT_REFUSING_PORT_H_
