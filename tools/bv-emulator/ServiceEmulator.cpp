/*
 * Runs an HTTP or HTTPS server on the loopback address and keeps a log of what clients sent and
 * how they were answered. The accept thread gives each connection its own thread, where
 * serveConnection reads a head, finds its route, takes a matching fault, logs the head, and lets
 * the fault or the route's handler answer. Log entries are filled in twice, just before the answer
 * goes out and again when the exchange is over, and both updates wake waitForRequests. start must
 * succeed before there is anything to stop, and stop joins the accept thread first, then the
 * connection threads, after which start may be called again.
 */
#include "bv-emulator/ServiceEmulator.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <stdexcept>

#include <Poco/Net/Context.h>
#include <Poco/Crypto/Crypto.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include "bv-emulator/HttpExchange.h"
#include "bv-emulator/Routes.h"

namespace bv_emulator {

namespace {

bool iequals(const std::string& a, const std::string& b) {
  // The size test comes first because std::equal reads as many characters from b as a holds. The
  // casts keep bytes above 127 from reaching tolower as negative values, which is undefined.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Faults that replace the route's handler. True when the request was dealt with.
bool applyEarlyFault(HttpExchange& ex, const FaultScript& f) {
  // True when the client has announced a body but holds it back until it gets an interim answer.
  const bool bodyAwaitsGoAhead = ex.expectsContinue() && ex.contentLength() > 0;
  std::string ignored;
  switch (f.action) {
    case FaultScript::Action::Drop:
      ex.close();
      return true;
    case FaultScript::Action::Silent:
      if (f.afterBody) {
        if (ex.readBody(ignored, 0)) ex.staySilent(f.delayMs);
      } else {
        ex.staySilent(f.delayMs);
      }
      return true;
    case FaultScript::Action::Redirect:
      if (bodyAwaitsGoAhead) {
        ex.close();
        ex.respond(f.status, {{"Location", f.location}}, "");
      } else if (ex.readBody(ignored, 0)) {
        ex.respond(f.status, {{"Location", f.location}}, "");
      }
      return true;
    case FaultScript::Action::NoContinue:
      // Refusing before the body makes sense only while the client is holding it back. Otherwise
      // the fault acts as a plain Status fault.
      if (bodyAwaitsGoAhead) {
        ex.refuseBeforeBody(f.status);
        return true;
      }
      [[fallthrough]];
    case FaultScript::Action::Status:
      // The body is read through a sink that discards it, so a large upload is not gathered in
      // memory before the scripted status is sent.
      if (ex.streamBody([](const char*, size_t) {})) {
        // The first character decides the content type: {"a":1} is sent as application/json, while
        // plain text, or JSON with a leading space, gets no extra header.
        const bool json = !f.body.empty() && (f.body[0] == '{' || f.body[0] == '[');
        ex.respond(f.status, json ? Headers{{"Content-Type", "application/json"}} : Headers{}, f.body);
      }
      return true;
    default:
      // Other actions are left to the exchange, which serveConnection has already given the script
      // through setFault, so the normal route still runs.
      return false;
  }
}

}  // namespace

std::string LoggedRequest::header(const std::string& name) const {
  // The first match wins when a name is repeated. An empty result can also mean a header with an
  // empty value; hasHeader tells the two apart.
  for (const auto& h : headers)
    if (iequals(h.first, name)) return h.second;
  return "";
}

bool LoggedRequest::hasHeader(const std::string& name) const {
  for (const auto& h : headers)
    if (iequals(h.first, name)) return true;
  return false;
}

ServiceEmulator::ServiceEmulator() = default;

ServiceEmulator::~ServiceEmulator() { stop(); }

uint16_t ServiceEmulator::start(uint16_t port, const std::string& certFile, const std::string& keyFile) {
  EmulatorOptions o;
  o.port = port;
  o.certFile = certFile;
  o.keyFile = keyFile;
  return start(o);
}

uint16_t ServiceEmulator::start(const EmulatorOptions& options) {
  if (m_running) throw std::logic_error("emulator already running");
  // A peer that hangs up must not kill the process with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  // An empty dataDir leaves the model's storage folder as it is, and the same holds for
  // storageRedirectBase below. The other two settings are overwritten on each start.
  if (!options.dataDir.empty()) m_model.setStorageDir(options.dataDir);
  m_model.setKeepUploads(options.keepUploads);
  m_model.setUrlLifetimeMs(options.urlLifetimeMs);
  if (!options.storageRedirectBase.empty()) m_model.setStorageRedirectBase(options.storageRedirectBase);

  const Poco::Net::SocketAddress address("127.0.0.1", options.port);
  // One file without the other selects plain HTTP, not an error.
  m_tls = !options.certFile.empty() && !options.keyFile.empty();
  if (m_tls) {
    // Crypto only: Poco's SSL uninitialise would also drop the client context
    // that the library under test installed for the whole process.
    Poco::Crypto::initializeCrypto();
    m_sslInitialized = true;
    try {
      Poco::Net::Context::Ptr context =
          new Poco::Net::Context(Poco::Net::Context::SERVER_USE, options.keyFile, options.certFile, "",
                                 Poco::Net::Context::VERIFY_NONE, 9, false, "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH");
      m_listener = std::make_unique<Poco::Net::SecureServerSocket>(address, 128, context);
    } catch (...) {
      // m_running is still false here, so stop() would return at once and not undo the
      // initialisation; it has to be balanced before rethrowing.
      Poco::Crypto::uninitializeCrypto();
      m_sslInitialized = false;
      throw;
    }
  } else {
    m_listener = std::make_unique<Poco::Net::ServerSocket>(address, 128);
  }
  // With port 0 the system picks the port at bind time, so it is read back from the listener. The
  // model needs the resulting base URL before the accept thread starts and handlers can use it.
  m_port = m_listener->address().port();
  m_model.setBaseUrl(baseUrl());
  m_stopping = false;
  // Set after the bind has succeeded, so a start that threw can simply be tried again.
  m_running = true;
  m_acceptor = std::thread([this] { acceptLoop(); });
  return m_port;
}

void ServiceEmulator::stop() {
  if (!m_running) return;
  m_stopping = true;
  // Once the accept thread has ended, no connection can be added behind the sweep below.
  if (m_acceptor.joinable()) m_acceptor.join();
  m_listener->close();
  m_listener.reset();
  std::list<std::unique_ptr<Connection>> all;
  {
    std::lock_guard<std::mutex> lock(m_connMtx);
    // Shutting down the descriptors wakes threads blocked on their sockets. A connection thread
    // sets fd to -1 under this same lock before closing, so a number the system has already reused
    // is not shut down by mistake.
    for (auto& c : m_connections)
      if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
    all.swap(m_connections);
  }
  // Joined without the lock, because each connection thread takes m_connMtx on its way out and
  // would otherwise deadlock with this one.
  for (auto& c : all)
    if (c->thread.joinable()) c->thread.join();
  if (m_sslInitialized) {
    Poco::Crypto::uninitializeCrypto();
    m_sslInitialized = false;
  }
  m_running = false;
  m_stopping = false;
}

std::string ServiceEmulator::baseUrl() const {
  return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port);
}

std::string ServiceEmulator::restDownloadUrl(const std::string& bucketId, const std::string& fileId,
                                             const std::string& token) const {
  // The ids and token are inserted without percent-encoding, so they must already be fit for a
  // URL.
  return baseUrl() + "/api/v2/bucket/" + bucketId + "/file/" + fileId + "/download?action=DOWNLOAD&token=" + token;
}

void ServiceEmulator::acceptLoop() {
  const int listenFd = static_cast<int>(m_listener->impl()->sockfd());
  while (!m_stopping) {
    reapFinished();
    pollfd p{listenFd, POLLIN, 0};
    // The 50 ms limit bounds how long an idle loop takes to notice m_stopping and to reap finished
    // connections. Time-outs and poll errors both just go round again.
    if (::poll(&p, 1, 50) <= 0) continue;
    try {
      // The connection thread holds the only handle of the socket: Poco's
      // socket handles share a reference count released in uninstrumented
      // library code, so a copy left here would be released on this thread
      // while the connection thread may already be closing the socket.
      auto socket = std::make_shared<Poco::Net::StreamSocket>(m_listener->acceptConnection());
      socket->setNoDelay(true);
      auto conn = std::make_unique<Connection>();
      Connection* raw = conn.get();
      raw->fd = static_cast<int>(socket->impl()->sockfd());
      const uint64_t id = m_nextConnId++;
      std::lock_guard<std::mutex> lock(m_connMtx);
      m_connections.push_back(std::move(conn));
      raw->thread = std::thread([this, raw, socket = std::move(socket), id]() mutable {
        // The thread makes its own handle and then drops the shared one, so serveConnection ends
        // up with the sole handle and releases it on this thread.
        Poco::Net::StreamSocket own = *socket;
        socket.reset();
        serveConnection(raw, std::move(own), id);
      });
    } catch (const std::exception&) {
      // A connection that failed while being accepted; keep listening.
    }
  }
}

void ServiceEmulator::reapFinished() {
  std::list<std::unique_ptr<Connection>> done;
  {
    // Finished entries are moved out under the lock and joined after it is released, so connection
    // threads that need the lock are not held up by a join.
    std::lock_guard<std::mutex> lock(m_connMtx);
    for (auto it = m_connections.begin(); it != m_connections.end();) {
      if ((*it)->finished) {
        done.push_back(std::move(*it));
        it = m_connections.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : done)
    if (c->thread.joinable()) c->thread.join();
}

void ServiceEmulator::serveConnection(Connection* conn, Poco::Net::StreamSocket socket, uint64_t connId) {
  auto ex = std::make_unique<HttpExchange>(socket, m_tls, m_stopping);
  // Kept outside the try block so that the code after the catch can tell whether a logged request
  // was cut off.
  uint64_t openSeq = 0;  // logged, exchange not over
  try {
    while (!m_stopping && ex->readHead()) {
      const RequestHead& req = ex->request();
      RouteParams params;
      bool pathKnown = false;
      const Route* route = findRoute(req.method, req.path, params, pathKnown);
      const bool control = route && route->control;
      // Sequence numbers start at 1, so 0 marks a control request that was not logged.
      uint64_t seq = 0;
      std::optional<FaultScript> fault;
      if (!control) {
        fault = takeFault(route ? route->name : "", req.target);
        LoggedRequest r;
        r.connection = connId;
        r.tls = m_tls;
        r.method = req.method;
        r.target = req.target;
        r.path = req.path;
        r.version = req.version;
        r.headers = req.headers;
        r.head = req.raw;
        r.route = route ? route->name : "";
        r.fault = fault ? FaultScript::actionName(fault->action) : "";
        seq = logHead(r);
        openSeq = seq;
      }
      ex->setFault(fault);
      std::string body;
      if (seq) {
        HttpExchange* e = ex.get();
        // Recording the status before the answer leaves means a client that has its response can
        // already find the status in the log. The entry is not yet done, since the exchange still
        // has to finish.
        ex->setBeforeAnswer([this, seq, e, &body](int status) { logAnswer(seq, status, e->bodyBytesRead(), body, false); });
      }
      if (fault && applyEarlyFault(*ex, *fault)) {
      } else if (!route) {
        ex->respond(pathKnown ? 405 : 404, {}, "");
      } else {
        RouteContext ctx{*this, m_model, params, body};
        route->handler(*ex, ctx);
      }
      const bool again = ex->finish();
      // The second update marks the entry done and takes the request out of the in-flight count,
      // with the final byte count.
      if (seq) logAnswer(seq, ex->answeredStatus(), ex->bodyBytesRead(), body, true);
      openSeq = 0;
      if (!again) break;
    }
  } catch (const std::exception&) {
    // The peer went away or the emulator is stopping; the connection ends.
  }
  // An exception skipped the closing logAnswer, so the in-flight count is released here; otherwise
  // inFlight would stay one too high for that route.
  if (openSeq) {
    std::lock_guard<std::mutex> lock(m_logMtx);
    endInFlight(openSeq);
  }
  {
    std::lock_guard<std::mutex> lock(m_connMtx);
    conn->fd = -1;  // from here stop() must not touch the descriptor
  }
  // The exchange was built on this socket, so it is destroyed before the socket is closed.
  ex.reset();
  try {
    socket.close();
  } catch (const std::exception&) {
  }
  // Set last, because once it is true reapFinished may join this thread and destroy conn.
  conn->finished = true;
}

void ServiceEmulator::addFault(const FaultScript& fault) {
  // A count of 0 has to be refused here: takeFault decrements after a hit, so such a script would
  // still fire once.
  if (fault.count == 0 || fault.count < FaultScript::kAlways) return;
  std::lock_guard<std::mutex> lock(m_faultMtx);
  m_faults.push_back({fault, 0});
}

void ServiceEmulator::clearFaults() {
  std::lock_guard<std::mutex> lock(m_faultMtx);
  m_faults.clear();
}

std::vector<FaultScript> ServiceEmulator::faults() const {
  std::lock_guard<std::mutex> lock(m_faultMtx);
  std::vector<FaultScript> out;
  // The scripts carry their remaining counts: one added with count 3 that has fired once is
  // returned with 2.
  for (const auto& f : m_faults) out.push_back(f.script);
  return out;
}

// Scripts are tried in the order added and the first that is due fires; those after it do not
// count the request. A script still waiting out its after value counts the request and lets later
// scripts have a try.
std::optional<FaultScript> ServiceEmulator::takeFault(const std::string& route, const std::string& target) {
  std::lock_guard<std::mutex> lock(m_faultMtx);
  for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
    FaultScript& s = it->script;
    if (s.route != "*" && s.route != route) continue;
    if (!s.match.empty() && target.find(s.match) == std::string::npos) continue;
    // With after = 2, seen is 0 and 1 for the first two matching requests, which pass, and 2 for
    // the third, which fires.
    if (it->seen++ < s.after) continue;
    // Copied before the decrement, because erasing the entry would leave s dangling.
    FaultScript fired = s;
    if (s.count != FaultScript::kAlways && --s.count <= 0) m_faults.erase(it);
    return fired;
  }
  return std::nullopt;
}

uint64_t ServiceEmulator::logHead(const LoggedRequest& r) {
  std::lock_guard<std::mutex> lock(m_logMtx);
  m_log.push_back(r);
  // Numbered under the lock, so log order and sequence order agree.
  m_log.back().seq = m_nextSeq++;
  // The route is stored apart from the log, so the request can still be counted out after
  // clearRequests has removed its entry.
  m_inFlight[m_log.back().seq] = r.route;
  const int open = ++m_inFlightCount[r.route];
  int& peak = m_peakInFlight[r.route];
  if (open > peak) peak = open;
  if (!m_logFile.empty()) {
    // Opened and closed for each head, so the text is handed to the file before the request is
    // handled.
    std::ofstream out(m_logFile, std::ios::app | std::ios::binary);
    out << "#" << m_log.back().seq << " connection " << r.connection << " route " << (r.route.empty() ? "-" : r.route)
        << (r.fault.empty() ? "" : " fault " + r.fault) << "\n"
        << r.head;
  }
  return m_log.back().seq;
}

void ServiceEmulator::logAnswer(uint64_t seq, int status, uint64_t bodyBytes, const std::string& body, bool done) {
  {
    std::lock_guard<std::mutex> lock(m_logMtx);
    // Searched from the newest entry, since the request being answered is usually near the end. If
    // clearRequests removed it, nothing is updated, but the in-flight count below is still
    // released.
    for (auto it = m_log.rbegin(); it != m_log.rend(); ++it) {
      if (it->seq != seq) continue;
      it->status = status;
      it->bodyBytes = bodyBytes;
      it->body = body;
      it->done = done;
      break;
    }
    if (done) endInFlight(seq);
  }
  m_logCv.notify_all();
}

void ServiceEmulator::endInFlight(uint64_t seq) {
  auto it = m_inFlight.find(seq);
  // An unknown or already ended number is ignored, so a second call cannot lower the count twice.
  if (it == m_inFlight.end()) return;
  --m_inFlightCount[it->second];
  m_inFlight.erase(it);
}

int ServiceEmulator::inFlight(const std::string& route) const {
  std::lock_guard<std::mutex> lock(m_logMtx);
  auto it = m_inFlightCount.find(route);
  return it == m_inFlightCount.end() ? 0 : it->second;
}

int ServiceEmulator::peakInFlight(const std::string& route) const {
  std::lock_guard<std::mutex> lock(m_logMtx);
  auto it = m_peakInFlight.find(route);
  return it == m_peakInFlight.end() ? 0 : it->second;
}

std::vector<LoggedRequest> ServiceEmulator::requests() const {
  std::lock_guard<std::mutex> lock(m_logMtx);
  return m_log;
}

std::vector<LoggedRequest> ServiceEmulator::requests(const std::string& route) const {
  // An empty route selects the requests that matched no route.
  std::lock_guard<std::mutex> lock(m_logMtx);
  std::vector<LoggedRequest> out;
  for (const auto& r : m_log)
    if (r.route == route) out.push_back(r);
  return out;
}

void ServiceEmulator::clearRequests() {
  std::lock_guard<std::mutex> lock(m_logMtx);
  m_log.clear();
  m_peakInFlight.clear();
  // Peaks restart from what is open now, not from zero: with two requests still running on a
  // route, its new peak is 2. m_nextSeq is not reset, so a late answer to a removed request cannot
  // land on a newer entry.
  for (const auto& kv : m_inFlightCount) m_peakInFlight[kv.first] = kv.second;
}

bool ServiceEmulator::waitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_logMtx);
  return m_logCv.wait_for(lock, timeout, [&] {
    // Counts finished entries in the current log, so requests removed by clearRequests no longer
    // help to reach n.
    return static_cast<size_t>(std::count_if(m_log.begin(), m_log.end(), [](const LoggedRequest& r) { return r.done; })) >= n;
  });
}

void ServiceEmulator::setLogFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_logMtx);
  // Applies to heads logged from now on; an empty path turns the file off.
  m_logFile = path;
}

Json::Value ServiceEmulator::toJson(const LoggedRequest& r) {
  Json::Value v;
  v["seq"] = Json::UInt64(r.seq);
  v["connection"] = Json::UInt64(r.connection);
  v["tls"] = r.tls;
  v["method"] = r.method;
  v["target"] = r.target;
  v["path"] = r.path;
  v["version"] = r.version;
  // Headers become an array of [name, value] pairs, because an object would lose their order and
  // any repeated names.
  v["headers"] = Json::Value(Json::arrayValue);
  for (const auto& h : r.headers) {
    Json::Value pair(Json::arrayValue);
    pair.append(h.first);
    pair.append(h.second);
    v["headers"].append(pair);
  }
  v["head"] = r.head;
  v["route"] = r.route;
  v["fault"] = r.fault;
  v["body"] = r.body;
  v["bodyBytes"] = Json::UInt64(r.bodyBytes);
  v["status"] = r.status;
  v["done"] = r.done;
  return v;
}

void ServiceEmulator::setFixtureScenario(const std::string& json) {
  std::lock_guard<std::mutex> lock(m_fixtureMtx);
  // The text is stored as given, without being parsed here.
  m_fixtureScenario = json;
}

std::string ServiceEmulator::fixtureScenario() const {
  std::lock_guard<std::mutex> lock(m_fixtureMtx);
  return m_fixtureScenario;
}

}  // namespace bv_emulator
