#include "net/curl_helper.h"

#include <errno.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <sstream>

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include "bv-transfers/CBvTransfersGlobalConfig.h"
#include "bv-transfers/CSingleton.h"
#include "log/LogLine.h"
#include "net/CCurlHandlesCache.h"
#include "net/CPocoHttpSetupHelper.h"

namespace bv_transfers {
namespace curl_helper {
namespace {

const long kConnectTimeoutMs = 15000;
const long kKeepAliveSeconds = 10;
const long kReceivePollMs = 5;
const long kSendRetryPollMs = 10;
const long kDefaultInactivityMs = 60000;
const size_t kHeadPieceBytes = 1000;
const char kSystemCaPath[] = "/etc/ssl/certs";

using Clock = std::chrono::steady_clock;

// At most some 24 days (INT_MAX ms): a "never" such as LONG_MAX would
// overflow the nanosecond arithmetic of the idle count.
long inactivityLimitMs() {
  CBvTransfersGlobalConfig* config = CBvTransfersGlobalConfig::getInstance();
  const long limitMs = config ? config->getNetworkInactivityTimeoutMs() : kDefaultInactivityMs;
  return std::min(limitMs, static_cast<long>(std::numeric_limits<int>::max()));
}

// What is left of limit after spent, rounded up to whole milliseconds; 0
// once the limit is reached.
long msLeft(Clock::duration spent, long limitMs) {
  const auto left = std::chrono::milliseconds(limitMs) - spent;
  if (left <= Clock::duration::zero()) return 0;
  return static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

// -1 failure (bad descriptor included), 0 time-out, >0 ready. poll, not
// select: a descriptor number beyond FD_SETSIZE is fine. A signal only
// cuts the wait short: the rest of the time is waited again.
int wait_on_socket(int socket, int forReceive, long timeoutMs) {
  if (socket == -1) {
    BV_LOG_INFO("wait_on_socket" << ": socket descriptor is -1. Connection seems to be closed.");
    return -1;
  }
  struct pollfd pfd;
  pfd.fd = socket;
  pfd.events = forReceive ? POLLIN : POLLOUT;
  const auto started = Clock::now();
  long leftMs = timeoutMs;
  for (;;) {
    pfd.revents = 0;
    const long pollMs = std::max(0L, std::min(leftMs, static_cast<long>(std::numeric_limits<int>::max())));
    const int rc = poll(&pfd, 1, static_cast<int>(pollMs));
    if (rc < 0 && errno == EINTR) {
      leftMs = msLeft(Clock::now() - started, timeoutMs);
      continue;
    }
    if (rc > 0 && (pfd.revents & POLLNVAL)) return -1;
    return rc;
  }
}

// The idle count of one direction of a lease: what earlier calls left,
// plus the wall time of this call since it began or a byte last moved.
// Wall time, not time spent waiting: a loop whose waits return at once
// without bytes moving must reach the limit as well.
class IdleTimer {
 public:
  explicit IdleTimer(Clock::duration& idle) : m_idle(idle), m_base(idle), m_since(Clock::now()) {}
  ~IdleTimer() { update(); }
  IdleTimer(const IdleTimer&) = delete;
  IdleTimer& operator=(const IdleTimer&) = delete;

  // Brings the lease's count up to now and returns it.
  Clock::duration update() {
    m_idle = m_base + (Clock::now() - m_since);
    return m_idle;
  }
  void moved() {
    m_idle = m_base = Clock::duration::zero();
    m_since = Clock::now();
  }

 private:
  Clock::duration& m_idle;  // The lease's; outlives the timer.
  Clock::duration m_base;
  Clock::time_point m_since;
};

// Only text and header records: data and TLS records are binary and may
// carry body bytes.
int my_trace(CURL*, curl_infotype type, char* data, size_t size, void*) {
  if (type != CURLINFO_TEXT && type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT) return 0;
  BV_LOG_INFO("[CURL] Type: " << static_cast<int>(type)
                              << ". Msg: " << maskSecrets(std::string(data, size)));
  return 0;
}

#define BV_SET_OPT(h, opt, value)                                  \
  do {                                                             \
    if (curl_easy_setopt((h), opt, (value)) != CURLE_OK) {         \
      BV_LOG_ERROR("Failed to set curl option " #opt);             \
      return DT_FAILURE;                                           \
    }                                                              \
  } while (0)

bool resolveSocket(CURL* h, long& socket) {
  if (socket != 0 && socket != -1) return true;
  curl_socket_t active = CURL_SOCKET_BAD;
  const CURLcode rc = h ? curl_easy_getinfo(h, CURLINFO_ACTIVESOCKET, &active) : CURLE_BAD_FUNCTION_ARGUMENT;
  if (rc != CURLE_OK) {
    BV_LOG_ERROR("Error calling curl_easy_getinfo with CURLINFO_ACTIVESOCKET: " << rc);
    return false;
  }
  socket = static_cast<long>(active);
  return true;
}

std::string hostHeader(const Poco::URI& uri) {
  std::string host = uri.getHost();
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  const std::string scheme = Poco::toLower(uri.getScheme());
  const unsigned short defaultPort = scheme == "https" ? 443 : 80;
  if (uri.getPort() != defaultPort) host += ":" + std::to_string(uri.getPort());
  return host;
}

}  // namespace

CCurlCachedHandle init(const std::string& url) {
  const Poco::URI uri(url);
  return CSingleton<CCurlHandlesCache>::getInstance()->getHandle(uri.getHost());
}

dt_error connect(CCurlCachedHandle& handle, const std::string& url, bool forceReconnect,
                 CConnectInterrupter* interrupter) {
  // libcurl never reuses a connect-only connection, and connecting a used
  // handle again leaks the previous one: every exchange starts on a fresh
  // easy handle, so no option of an earlier exchange (proxy, TLS, URL)
  // carries over either.
  if (!handle.get() || !handle.renew()) {
    BV_LOG_ERROR("Failed to create curl easy handle!");
    return DT_FAILURE;
  }
  handle.idle() = CCurlCachedHandle::Idle();
  CURL* h = handle.get();

  BV_SET_OPT(h, CURLOPT_URL, url.c_str());
  BV_SET_OPT(h, CURLOPT_CONNECT_ONLY, 1L);
  BV_SET_OPT(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  BV_SET_OPT(h, CURLOPT_TCP_KEEPALIVE, 1L);
  BV_SET_OPT(h, CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
  BV_SET_OPT(h, CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
  BV_SET_OPT(h, CURLOPT_NOSIGNAL, 1L);
  // curl_easy_recv hands out at most this much per call (16 KiB by
  // default): one receive should be able to fill a whole chunk.
  BV_SET_OPT(h, CURLOPT_BUFFERSIZE, static_cast<long>(kMaxReceiveBytes));

  curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &my_trace);

  CBvTransfersGlobalConfig* config = CBvTransfersGlobalConfig::getInstance();
  std::string scheme;
  try {
    scheme = Poco::toLower(Poco::URI(url).getScheme());
  } catch (const std::exception& e) {
    BV_LOG_ERROR("Exception parsing url: " << e.what());
    return DT_FAILURE;
  }
  if (scheme == "https") {
    BV_SET_OPT(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
    BV_SET_OPT(h, CURLOPT_SSLVERSION, 0L);
    BV_SET_OPT(h, CURLOPT_SSL_VERIFYPEER, 1L);
    const std::string extraCa = CPocoHttpSetupHelper::usableExtraCaFile();
    // CAINFO replaces the bundle file: the system's authorities stay
    // trusted through their folder, named here rather than left to
    // libcurl's build-time default.
    if (!extraCa.empty()) {
      BV_SET_OPT(h, CURLOPT_CAINFO, extraCa.c_str());
      BV_SET_OPT(h, CURLOPT_CAPATH, kSystemCaPath);
    }
  }

  ProxyConfig proxy;
  bool useProxy = false;
  if (config) {
    try {
      useProxy = config->getProxyConfig(proxy);
    } catch (const std::exception& e) {
      BV_LOG_ERROR("Exception parsing url: " << e.what());
      return DT_FAILURE;
    }
  }
  if (useProxy) {
    const std::string proxyUrl = proxy.uri.toString();
    BV_LOG_INFO("Obtained proxy server URL: " << maskSecrets(proxyUrl));
    BV_SET_OPT(h, CURLOPT_PROXY, proxyUrl.c_str());
    if (!proxy.userName.empty()) BV_SET_OPT(h, CURLOPT_PROXYUSERNAME, proxy.userName.c_str());
    if (!proxy.password.empty()) BV_SET_OPT(h, CURLOPT_PROXYPASSWORD, proxy.password.c_str());
    // Without a tunnel libcurl sends no CONNECT for http URLs, and the head
    // we write would reach the proxy instead of the server.
    BV_SET_OPT(h, CURLOPT_HTTPPROXYTUNNEL, 1L);
  } else {
    // Direct: an empty proxy stops libcurl reading the proxy environment
    // variables itself.
    BV_SET_OPT(h, CURLOPT_PROXY, "");
  }

  if (forceReconnect) {
    BV_LOG_ERROR("Force reconnect (" << 1 << ") requested, requesting a fresh connection from CURL");
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 0L);
  }

  if (interrupter) {
    BV_SET_OPT(h, CURLOPT_OPENSOCKETFUNCTION, &CConnectInterrupter::openSocket);
    BV_SET_OPT(h, CURLOPT_OPENSOCKETDATA, static_cast<void*>(interrupter));
    BV_SET_OPT(h, CURLOPT_XFERINFOFUNCTION, &CConnectInterrupter::onProgress);
    BV_SET_OPT(h, CURLOPT_XFERINFODATA, static_cast<void*>(interrupter));
    BV_SET_OPT(h, CURLOPT_NOPROGRESS, 0L);
  }

  const auto started = Clock::now();
  const CURLcode rc = curl_easy_perform(h);
  if (interrupter) {
    // Nothing of the interrupter stays with the handle past this call.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, static_cast<curl_xferinfo_callback>(nullptr));
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, static_cast<curl_opensocket_callback>(nullptr));
    interrupter->endConnect();
  }
  if (rc != CURLE_OK) {
    BV_LOG_ERROR("Error calling curl_easy_perform: " << rc);
    return DT_FAILURE;
  }
  // The trace is for the connect; past it libcurl only notes every raw
  // send and receive (tens of thousands of lines per GiB).
  curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
  BV_LOG_INFO("TIMING: "
              << std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count());
  return DT_SUCCESS;
}

dt_error sendRequest(CCurlCachedHandle& handle, const std::string& url,
                     Poco::Net::HTTPRequest& request, long socket) {
  const Poco::URI uri(url);
  // Path and query only: a fragment never goes on the wire.
  const std::string target = uri.getPathAndQuery();
  request.setURI(target.empty() ? "/" : target);
  request.setVersion(Poco::Net::HTTPMessage::HTTP_1_1);
  request.setKeepAlive(true);
  if (CBvTransfersGlobalConfig* config = CBvTransfersGlobalConfig::getInstance())
    request.set("User-Agent", config->getUserAgent());
  request.setHost(hostHeader(uri));
  if (!CPocoHttpSetupHelper::isSafeRequestHead(request)) return DT_INVALID_REQUEST;

  std::ostringstream head;
  request.write(head);
  const std::string text = head.str();
  BV_LOG_INFO("Sending HTTP request: " << maskSecrets(text));

  if (!resolveSocket(handle.get(), socket)) return DT_FAILURE;
  size_t done = 0;
  while (done < text.size()) {
    size_t sent = 0;
    const dt_error rc = sendBytes(handle, socket, text.data() + done, text.size() - done, sent);
    if (rc != DT_SUCCESS) return rc;
    done += sent;
  }
  return DT_SUCCESS;
}

dt_error sendBytes(CCurlCachedHandle& handle, long socket, const void* data, size_t length,
                   size_t& sent) {
  const long limitMs = inactivityLimitMs();
  IdleTimer idle(handle.idle().sending);
  for (;;) {
    // Only a socket reported writable is sent to: after a wait that timed
    // out the kernel may still queue a buffer's worth locally, although the
    // peer took nothing, and that must not count as progress.
    const long leftMs = msLeft(idle.update(), limitMs);
    if (leftMs == 0) {
      BV_LOG_ERROR("Nothing could be sent for " << limitMs << " ms");
      return DT_TRANSFER_ERROR;
    }
    const int ready = wait_on_socket(static_cast<int>(socket), 0, leftMs);
    if (ready < 0) {
      BV_LOG_ERROR("Error waiting on socket while sending");
      return DT_FAILURE;
    }
    if (ready == 0) continue;
    size_t n = 0;
    const CURLcode rc = curl_easy_send(handle.get(), data, length, &n);
    if (rc == CURLE_AGAIN && n == 0) {
      // Writable yet nothing taken: TLS may wait for bytes from the peer
      // first. Wait for them a little, so the loop never spins.
      if (wait_on_socket(static_cast<int>(socket), 1,
                         std::min(kSendRetryPollMs, msLeft(idle.update(), limitMs))) < 0) {
        BV_LOG_ERROR("Error waiting on socket while sending");
        return DT_FAILURE;
      }
      continue;
    }
    if (rc != CURLE_OK && rc != CURLE_AGAIN) {
      BV_LOG_ERROR("Error calling curl_easy_send: " << rc);
      return DT_TRANSFER_ERROR;
    }
    if (n > 0) idle.moved();
    sent = n;
    return DT_SUCCESS;
  }
}

dt_error receiveBytes(CCurlCachedHandle& handle, long socket, void* buffer, size_t length,
                      size_t& received) {
  char* out = static_cast<char*>(buffer);
  size_t total = 0;
  const long limitMs = inactivityLimitMs();
  IdleTimer idle(handle.idle().receiving);
  while (total < length) {
    size_t n = 0;
    const CURLcode rc = curl_easy_recv(handle.get(), out + total, length - total, &n);
    if (rc == CURLE_OK) {
      if (n == 0) {  // Orderly close by the peer.
        if (total == 0) {
          BV_LOG_ERROR("curl_easy_recv returned CURLE_UNSUPPORTED_PROTOCOL, connection seems to be closed");
          return DT_CONNECTION_CLOSED;
        }
        BV_LOG_WARNING("Server closed the connection, but some data has been read before that");
        break;
      }
      total += n;
      idle.moved();
      continue;
    }
    if (rc == CURLE_UNSUPPORTED_PROTOCOL) {
      if (total == 0) {
        BV_LOG_ERROR("curl_easy_recv returned CURLE_UNSUPPORTED_PROTOCOL, connection seems to be closed");
        return DT_CONNECTION_CLOSED;
      }
      BV_LOG_WARNING("Server closed the connection, but some data has been read before that");
      break;
    }
    if (rc == CURLE_AGAIN) {
      // Time with nothing arriving counts against the limit across calls:
      // a caller that asks again for the rest of its buffer goes on from
      // the same count.
      const long leftMs = msLeft(idle.update(), limitMs);
      if (total == 0 && leftMs == 0) {
        BV_LOG_ERROR("Nothing received for " << limitMs << " ms");
        return DT_TRANSFER_ERROR;
      }
      // Bytes already in go back at once: waiting for more that may not
      // be coming (the rest of a complete head, say) only adds latency.
      if (total > 0) break;
      if (wait_on_socket(static_cast<int>(socket), 1, std::max(1L, std::min(kReceivePollMs, leftMs))) < 0) {
        BV_LOG_ERROR("Error waiting on socket while receiving");
        return DT_FAILURE;
      }
      continue;
    }
    BV_LOG_ERROR("Error calling curl_easy_recv: " << rc);
    return DT_TRANSFER_ERROR;
  }
  if (total > length) {
    BV_LOG_WARNING("curl_easy_recv returned more data than expected!");
    total = length;
  }
  received = total;
  return DT_SUCCESS;
}

dt_error receiveResponse(CCurlCachedHandle& handle, Poco::Net::HTTPResponse& response,
                         std::vector<char>& bodyStart, long socket,
                         const std::vector<char>& headStart) {
  if (!resolveSocket(handle.get(), socket)) return DT_FAILURE;
  std::string text(headStart.begin(), headStart.end());
  std::string::size_type delimiter = text.find("\r\n\r\n");
  char piece[kHeadPieceBytes];
  while (delimiter == std::string::npos) {
    if (text.size() > kMaxResponseHeadBytes) {
      BV_LOG_ERROR("Response head longer than " << kMaxResponseHeadBytes << " bytes");
      return DT_TRANSFER_ERROR;
    }
    size_t n = 0;
    const dt_error rc = receiveBytes(handle, socket, piece, sizeof(piece), n);
    if (rc != DT_SUCCESS) {
      BV_LOG_ERROR("Receive failure when receiving response!");
      return rc;
    }
    // The delimiter may straddle the previous piece: search from 3 bytes
    // before the new ones.
    const std::string::size_type from = text.size() >= 3 ? text.size() - 3 : 0;
    text.append(piece, n);
    delimiter = text.find("\r\n\r\n", from);
  }
  const std::string::size_type headEnd = delimiter + 4;
  // The head only: bytes after it are the body (file content, for a
  // download), which has no place in a log that goes out with crash
  // reports.
  BV_LOG_INFO("Received http response: " << maskSecrets(text.substr(0, headEnd)));

  std::istringstream stream(text);
  response.read(stream);
  BV_LOG_INFO("Response read!");
  BV_LOG_INFO("Response end!");

  if (headEnd < text.size()) {
    BV_LOG_INFO("Response  assign!");
    bodyStart.assign(text.begin() + static_cast<std::ptrdiff_t>(headEnd), text.end());
  }
  BV_LOG_INFO("Response  return!");
  return DT_SUCCESS;
}

}  // namespace curl_helper
}  // namespace bv_transfers
