#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bv-emulator/FaultScript.h"
#include "bv-emulator/ServiceModel.h"

namespace Poco {
namespace Net {
class ServerSocket;
class StreamSocket;
}  // namespace Net
}  // namespace Poco

namespace bv_emulator {

// One request head as received (secrets and all: this is a test peer).
struct LoggedRequest {
  uint64_t seq = 0;         // 1, 2, ... in arrival order
  uint64_t connection = 0;  // 1, 2, ... per accepted connection
  bool tls = false;
  std::string method, target, path, version;
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string head;         // raw, up to and including the empty line
  std::string route;        // route name; empty when no route matched
  std::string fault;        // action name of the fault applied; empty when none
  std::string body;         // REST request bodies (storage bodies are not kept)
  uint64_t bodyBytes = 0;   // body bytes received
  int status = 0;           // final status answered; 0 when none (dropped, silent, cut)
  bool done = false;        // the exchange is over (status and body are set before the answer goes out)

  std::string header(const std::string& name) const;  // case-insensitive; empty when missing
  bool hasHeader(const std::string& name) const;
};

struct EmulatorOptions {
  uint16_t port = 0;     // 0: ephemeral
  std::string certFile;  // both set: HTTPS
  std::string keyFile;
  std::string dataDir;   // storage folder; empty: a temporary one
  bool keepUploads = true;
  int64_t urlLifetimeMs = 3600 * 1000;
  std::string storageRedirectBase;  // see ServiceModel::setStorageRedirectBase
};

// The web service on 127.0.0.1: REST API, download-URL redirects, signed
// storage URLs, scripted faults and a request log. One thread accepts; each
// connection runs on a thread of its own (no pool, no queue), so a benchmark
// sees one PUT hashed per thread as it arrives. All public members are
// thread-safe.
//
// Lock order: m_faultMtx, m_logMtx and m_fixtureMtx are leaves and never nested;
// m_connMtx is never held while a model lock or socket I/O is in progress.
class ServiceEmulator {
 public:
  ServiceEmulator();
  ~ServiceEmulator();  // stops
  ServiceEmulator(const ServiceEmulator&) = delete;
  ServiceEmulator& operator=(const ServiceEmulator&) = delete;

  // Binds 127.0.0.1 and starts serving; returns the bound port. Throws on
  // failure (port taken, bad certificate).
  uint16_t start(const EmulatorOptions& options = {});
  uint16_t start(uint16_t port, const std::string& certFile = "", const std::string& keyFile = "");
  // Closes the listener and every connection, joins every thread. Idempotent.
  void stop();

  uint16_t port() const { return m_port; }
  bool tls() const { return m_tls; }
  std::string baseUrl() const;  // "http://127.0.0.1:<port>" or "https://..."

  // The service's state (seed it, inspect it).
  ServiceModel& model() { return m_model; }
  // What the fixture page plays (FixtureApp.h): compact JSON text, empty for
  // none.
  void setFixtureScenario(const std::string& json);
  std::string fixtureScenario() const;
  std::string addBucket(const SeedBucket& seed) { return m_model.addBucket(seed); }
  std::string addFile(const std::string& bucketId, const SeedFile& seed) { return m_model.addFile(bucketId, seed); }
  std::optional<BucketInfo> bucket(const std::string& id) const { return m_model.bucket(id); }
  std::optional<FileInfo> file(const std::string& b, const std::string& f) const { return m_model.file(b, f); }
  // The REST download-URL request a client makes for a file.
  std::string restDownloadUrl(const std::string& bucketId, const std::string& fileId, const std::string& token) const;
  std::string signedDownloadUrl(const std::string& bucketId, const std::string& fileId, int64_t lifetimeMs) const {
    return m_model.downloadUrl(bucketId, fileId, lifetimeMs);
  }

  // Fault scripts (see FaultScript.h).
  void addFault(const FaultScript& fault);
  void clearFaults();
  std::vector<FaultScript> faults() const;  // those still live
  // Takes the fault that applies to this request, counting it. Used by the
  // connection threads.
  std::optional<FaultScript> takeFault(const std::string& route, const std::string& target);

  // Request log.
  std::vector<LoggedRequest> requests() const;
  std::vector<LoggedRequest> requests(const std::string& route) const;
  void clearRequests();
  // Waits until at least n requests are logged and done; false on time-out.
  bool waitForRequests(size_t n, std::chrono::milliseconds timeout) const;
  // The most requests of this route that were in progress at once (head
  // received, exchange not yet over) since the start or the last
  // clearRequests().
  int peakInFlight(const std::string& route) const;
  // Requests of this route in progress now.
  int inFlight(const std::string& route) const;
  // Optional sink: every logged head is also appended to this file.
  void setLogFile(const std::string& path);
  static Json::Value toJson(const LoggedRequest& r);

 private:
  struct Connection {
    std::thread thread;
    int fd = -1;  // for shutdown() from stop(); -1 once the thread closes it
    std::atomic<bool> finished{false};
  };

  void acceptLoop();
  void serveConnection(Connection* conn, Poco::Net::StreamSocket socket, uint64_t connId);
  void reapFinished();  // REQUIRES: m_connMtx not held
  uint64_t logHead(const LoggedRequest& r);
  void logAnswer(uint64_t seq, int status, uint64_t bodyBytes, const std::string& body, bool done);
  void endInFlight(uint64_t seq);  // REQUIRES: m_logMtx held

  ServiceModel m_model;
  std::unique_ptr<Poco::Net::ServerSocket> m_listener;
  std::thread m_acceptor;
  std::atomic<bool> m_stopping{false};
  bool m_running = false;
  bool m_tls = false;
  bool m_sslInitialized = false;
  uint16_t m_port = 0;
  std::atomic<uint64_t> m_nextConnId{1};

  std::mutex m_connMtx;  // guards m_connections
  std::list<std::unique_ptr<Connection>> m_connections;

  mutable std::mutex m_faultMtx;  // guards m_faults and the counters in them
  struct LiveFault {
    FaultScript script;
    int seen = 0;
  };
  std::list<LiveFault> m_faults;

  mutable std::mutex m_fixtureMtx;  // guards m_fixtureScenario; a leaf
  std::string m_fixtureScenario;
  mutable std::mutex m_logMtx;  // guards m_log, m_nextSeq, m_logFile
  mutable std::condition_variable m_logCv;
  std::vector<LoggedRequest> m_log;
  uint64_t m_nextSeq = 1;
  std::string m_logFile;
  std::map<uint64_t, std::string> m_inFlight;  // seq -> route, exchanges not yet over
  std::map<std::string, int> m_inFlightCount;
  std::map<std::string, int> m_peakInFlight;
};

}  // namespace bv_emulator
