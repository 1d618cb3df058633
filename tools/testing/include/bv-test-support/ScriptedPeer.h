#ifndef BV_TEST_SUPPORT_SCRIPTED_PEER_H_
#define BV_TEST_SUPPORT_SCRIPTED_PEER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Poco {
namespace Net {
class ServerSocket;
class StreamSocket;
}  // namespace Net
}  // namespace Poco

namespace bv_test_support {

// A raw TCP (or TLS, when a certificate and key are given) server on
// 127.0.0.1 and an ephemeral port that runs a test's script on each
// accepted connection, one thread per connection. The script writes exactly
// the bytes it wants, in the pieces it wants. Exceptions in a script end
// that connection only.
class ScriptedPeer {
 public:
  class Connection;
  using Script = std::function<void(Connection&)>;

  explicit ScriptedPeer(Script script, const std::string& certFile = "", const std::string& keyFile = "");
  ~ScriptedPeer();  // stops
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  uint16_t port() const { return m_port; }
  int connectionsAccepted() const { return m_accepted.load(); }
  // Bytes the scripts read, all connections, in order of reading.
  std::string received() const;
  // Closes the listener and every connection, wakes scripts waiting in
  // Connection::waitUntilStopped or waitForRelease and joins them.
  // Idempotent.
  void stop();
  // Lets scripts waiting in Connection::waitForRelease (now or later) go
  // on. Idempotent.
  void release();

  class Connection {
   public:
    Connection(ScriptedPeer& peer, Poco::Net::StreamSocket& socket, int index)
        : m_peer(peer), m_socket(socket), m_index(index) {}
    int index() const { return m_index; }  // 0, 1, ... in order of accepting
    // Reads up to and including the first empty line; what follows it in
    // the same read stays buffered for readBytes.
    std::string readHead();
    std::string readBytes(size_t n);
    void send(const std::string& bytes);
    // Sends, then pauses so that the next send arrives as a piece of its own.
    void sendPiece(const std::string& bytes, int pauseMs = 30);
    void close();
    // Stays silent until the peer is stopped or the time is over.
    void waitUntilStopped(std::chrono::milliseconds max = std::chrono::seconds(30));
    // Waits until the test calls release(), the peer is stopped or the
    // time is over; true when released. A test that ends early (a failed
    // assertion) thus never holds its peer's stop for the whole time.
    bool waitForRelease(std::chrono::milliseconds max = std::chrono::seconds(10));

   private:
    bool fill();
    ScriptedPeer& m_peer;
    Poco::Net::StreamSocket& m_socket;
    int m_index;
    std::string m_buffer;
  };

 private:
  void acceptLoop();
  void record(const char* data, size_t n);
  // Closes a connection's socket under m_mtx, so that stop() never reads
  // its descriptor while it is being closed (or after it was reused).
  void closeSocket(Poco::Net::StreamSocket& socket);

  Script m_script;
  std::unique_ptr<Poco::Net::ServerSocket> m_listener;
  uint16_t m_port = 0;
  std::thread m_acceptor;
  std::atomic<bool> m_stopping{false};
  std::atomic<int> m_accepted{0};

  mutable std::mutex m_mtx;  // guards m_received, m_sockets, m_threads, m_released, closing sockets
  std::condition_variable m_stopCv;  // stop() and release()
  bool m_released = false;
  std::string m_received;
  std::list<std::shared_ptr<Poco::Net::StreamSocket>> m_sockets;
  std::list<std::thread> m_threads;
};

}  // namespace bv_test_support

#endif  // BV_TEST_SUPPORT_SCRIPTED_PEER_H_
