#include "bv-test-support/TinyProxy.h"

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include "bv-test-support/ChildProcess.h"
#include "bv-test-support/TempDir.h"

namespace bv_test_support {
namespace {
const char kTinyProxy[] = "/usr/bin/tinyproxy";
const char kAcceptingLine[] = "Starting main loop. Accepting connections.";
}

uint16_t pickFreePort() {
  Poco::Net::ServerSocket s(Poco::Net::SocketAddress("127.0.0.1", 0));
  return s.address().port();
}

TinyProxy::TinyProxy(TinyProxyOptions options) : m_options(std::move(options)) {}

TinyProxy::~TinyProxy() { stop(); }

std::string TinyProxy::url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

std::string TinyProxy::logText() const { return m_dir ? readFile(m_dir->file("tinyproxy.log")) : ""; }

uint16_t TinyProxy::start() {
  stop();
  m_dir.reset(new TempDir("bvt-tinyproxy"));
  // The port is picked before tinyproxy binds it, so another test may take
  // it in between: try a few.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const uint16_t port = pickFreePort();
    std::ostringstream conf;
    conf << "Port " << port << "\n"
         << "Listen 127.0.0.1\n"
         << "Timeout 30\n"
         << "LogFile \"" << m_dir->file("tinyproxy.log") << "\"\n"
         << "LogLevel Info\n"
         << "MaxClients 50\n"
         << "Allow 127.0.0.1\n"
         << "DisableViaHeader Yes\n";
    for (uint16_t p : m_options.connectPorts) conf << "ConnectPort " << p << "\n";
    if (!m_options.user.empty()) conf << "BasicAuth " << m_options.user << " " << m_options.password << "\n";
    writeFile(m_dir->file("tinyproxy.conf"), conf.str());

    const size_t logStart = logText().size();  // an earlier attempt's lines stay before
    m_pid = spawnProcess({kTinyProxy, "-d", "-c", m_dir->file("tinyproxy.conf")}, m_dir->file("stdout.log"));
    // Its own line says it bound the port and accepts; a port taken by
    // another process meanwhile makes it exit instead.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool running = true;
    while (std::chrono::steady_clock::now() < deadline && (running = processRunning(m_pid))) {
      if (logText().find(kAcceptingLine, logStart) != std::string::npos) {
        m_port = port;
        return m_port;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // processRunning reaped an exited child: its pid may be reused already.
    if (running) stopProcess(m_pid);
    m_pid = -1;
  }
  throw std::runtime_error("tinyproxy did not start: " + readFile(m_dir->file("stdout.log")) + logText());
}

void TinyProxy::stop() {
  if (m_pid > 0) stopProcess(m_pid);
  m_pid = -1;
  m_port = 0;
}

}  // namespace bv_test_support
