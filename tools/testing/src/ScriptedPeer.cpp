/*
 * Runs a loopback server, plain or TLS, that hands each accepted connection to a caller's script
 * on its own thread. One thread accepts; the script threads read through a per-connection buffer,
 * and what they read is also kept for received(). m_mtx guards that record, the sockets, the
 * threads and the release flag, while m_stopCv wakes waiting scripts. stop() ends it all in a
 * fixed order: acceptor first, then the sockets, then the scripts.
 */
#include "bv-test-support/ScriptedPeer.h"

#include <sys/socket.h>

#include <stdexcept>

#include <Poco/Net/Context.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

namespace bv_test_support {

ScriptedPeer::ScriptedPeer(Script script, const std::string& certFile, const std::string& keyFile)
    : m_script(std::move(script)) {
  // Port 0 lets the system choose a free port, which is read back from the listener before the
  // acceptor starts.
  const Poco::Net::SocketAddress address("127.0.0.1", 0);
  if (!certFile.empty()) {
    Poco::Net::Context::Ptr context = new Poco::Net::Context(
        Poco::Net::Context::TLS_SERVER_USE, keyFile, certFile, "", Poco::Net::Context::VERIFY_NONE);
    m_listener.reset(new Poco::Net::SecureServerSocket(address, 64, context));
  } else {
    m_listener.reset(new Poco::Net::ServerSocket(address, 64));
  }
  m_port = m_listener->address().port();
  m_acceptor = std::thread([this] { acceptLoop(); });
}

ScriptedPeer::~ScriptedPeer() { stop(); }

std::string ScriptedPeer::received() const {
  std::lock_guard<std::mutex> lock(m_mtx);
  return m_received;
}

void ScriptedPeer::record(const char* data, size_t n) {
  std::lock_guard<std::mutex> lock(m_mtx);
  m_received.append(data, n);
}

void ScriptedPeer::acceptLoop() {
  while (!m_stopping) {
    try {
      // The 20 ms poll bounds how long the loop can miss m_stopping, so stop() can join this
      // thread without a connection arriving.
      if (!m_listener->poll(Poco::Timespan(0, 20000), Poco::Net::Socket::SELECT_READ)) continue;
      auto socket = std::make_shared<Poco::Net::StreamSocket>(m_listener->acceptConnection());
      const int index = m_accepted++;
      std::lock_guard<std::mutex> lock(m_mtx);
      m_sockets.push_back(socket);
      // Scripts of several connections may run at once on the same m_script, so state it captures
      // needs its own synchronisation. The shared pointer keeps the socket alive for the script.
      m_threads.emplace_back([this, socket, index] {
        try {
          Connection conn(*this, *socket, index);
          m_script(conn);
        } catch (...) {
        }
      });
    } catch (...) {
    }
  }
}

void ScriptedPeer::stop() {
  if (m_stopping.exchange(true)) return;
  m_stopCv.notify_all();
  // Once the acceptor is joined, no socket or thread can be added, so the lists below are complete
  // and the listener is no longer in use.
  if (m_acceptor.joinable()) m_acceptor.join();
  std::list<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(m_mtx);
    // A closed socket's descriptor reads as -1 (closing takes m_mtx).
    for (auto& s : m_sockets) {
      const int fd = static_cast<int>(s->impl()->sockfd());
      // Shutdown wakes a script blocked in a read but leaves the descriptor open, so the script
      // can still use its socket object.
      if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    }
    // The threads are joined outside the lock, because running scripts take m_mtx to record, close
    // or wait; joining under it would deadlock.
    threads.swap(m_threads);
  }
  // A script may have tested m_stopping just before it was set and gone to sleep after the first
  // notify. Having held m_mtx since then, this second notify reaches it.
  m_stopCv.notify_all();
  for (auto& t : threads) t.join();
  std::lock_guard<std::mutex> lock(m_mtx);
  m_sockets.clear();
  m_listener.reset();
}

void ScriptedPeer::release() {
  {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_released = true;
  }
  m_stopCv.notify_all();
}

bool ScriptedPeer::Connection::fill() {
  char buf[4096];
  const int n = m_socket.receiveBytes(buf, sizeof(buf));
  if (n <= 0) return false;
  m_peer.record(buf, static_cast<size_t>(n));
  m_buffer.append(buf, static_cast<size_t>(n));
  return true;
}

std::string ScriptedPeer::Connection::readHead() {
  for (;;) {
    const size_t end = m_buffer.find("\r\n\r\n");
    if (end != std::string::npos) {
      // Bytes after the blank line stay buffered for the next read: with "GET /
      // HTTP/1.1\r\n\r\nab", end is 14, the head takes 18 bytes and "ab" remains.
      std::string head = m_buffer.substr(0, end + 4);
      m_buffer.erase(0, end + 4);
      return head;
    }
    if (!fill()) throw std::runtime_error("peer closed before the end of the head");
  }
}

std::string ScriptedPeer::Connection::readBytes(size_t n) {
  while (m_buffer.size() < n) {
    if (!fill()) throw std::runtime_error("peer closed before the end of the body");
  }
  std::string out = m_buffer.substr(0, n);
  m_buffer.erase(0, n);
  return out;
}

void ScriptedPeer::Connection::send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // sendBytes may take only part of the data, so the loop continues from done.
    const int n = m_socket.sendBytes(bytes.data() + done, static_cast<int>(bytes.size() - done));
    if (n <= 0) throw std::runtime_error("send failed");
    done += static_cast<size_t>(n);
  }
}

void ScriptedPeer::Connection::sendPiece(const std::string& bytes, int pauseMs) {
  send(bytes);
  std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
}

void ScriptedPeer::closeSocket(Poco::Net::StreamSocket& socket) {
  std::lock_guard<std::mutex> lock(m_mtx);
  socket.close();
}

void ScriptedPeer::Connection::close() { m_peer.closeSocket(m_socket); }

void ScriptedPeer::Connection::waitUntilStopped(std::chrono::milliseconds max) {
  std::unique_lock<std::mutex> lock(m_peer.m_mtx);
  m_peer.m_stopCv.wait_for(lock, max, [this] { return m_peer.m_stopping.load(); });
}

bool ScriptedPeer::Connection::waitForRelease(std::chrono::milliseconds max) {
  std::unique_lock<std::mutex> lock(m_peer.m_mtx);
  m_peer.m_stopCv.wait_for(lock, max, [this] { return m_peer.m_released || m_peer.m_stopping.load(); });
  // Returns the flag, not the wait's outcome: a release followed at once by stop() still gives
  // true, a timeout or a bare stop gives false.
  return m_peer.m_released;
}

}  // namespace bv_test_support
