#ifndef BV_TEST_SUPPORT_TINY_PROXY_H_
#define BV_TEST_SUPPORT_TINY_PROXY_H_

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace bv_test_support {

class TempDir;

struct TinyProxyOptions {
  // Ports CONNECT may reach (tinyproxy refuses the others).
  std::vector<uint16_t> connectPorts;
  // Both set: the proxy asks for basic auth with these credentials.
  std::string user;
  std::string password;
};

// /usr/bin/tinyproxy run in the foreground as a child of the test, with a
// config of its own listening on 127.0.0.1 and a free port. start() throws
// when the binary is missing or the proxy does not come up: nothing is
// skipped silently.
class TinyProxy {
 public:
  explicit TinyProxy(TinyProxyOptions options);
  ~TinyProxy();  // stops
  TinyProxy(const TinyProxy&) = delete;
  TinyProxy& operator=(const TinyProxy&) = delete;

  uint16_t start();
  void stop();

  uint16_t port() const { return m_port; }
  // "http://127.0.0.1:<port>" (no credentials).
  std::string url() const;
  // tinyproxy's own log so far.
  std::string logText() const;

 private:
  TinyProxyOptions m_options;
  std::unique_ptr<TempDir> m_dir;
  pid_t m_pid = -1;
  uint16_t m_port = 0;
};

// A port that was free on 127.0.0.1 a moment ago.
uint16_t pickFreePort();

}  // namespace bv_test_support

#endif  // BV_TEST_SUPPORT_TINY_PROXY_H_
