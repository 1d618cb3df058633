/*
 * Carries one client connection through its requests: a head is parsed from raw bytes, the body is
 * read against Content-Length, and the answer is framed and written here. readHead clears the
 * per-request state, the fault and the answer hook included, so both have to be set after it.
 * Bytes received beyond a head wait in m_lookahead, which recvSome empties before it touches the
 * socket. m_open links the steps: once it is false, readHead, streamBody and finish all return
 * false. Failed sends throw instead, since part of an answer may already be out.
 */
#include "bv-emulator/HttpExchange.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <Poco/Net/HTTPResponse.h>

namespace bv_emulator {

namespace {

// Tested before each further read, so a head that completes within the last 16 KiB read may end
// slightly above this limit and still be accepted.
constexpr size_t kMaxHead = 64 * 1024;
constexpr size_t kIoChunk = 1024 * 1024;  // large writes for downloads, large reads for uploads

bool iequals(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values, which a plain char above 127 can be, hence
           // the casts.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  // An all-blank string has no first character to keep, and substr would throw on npos.
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

std::string reason(int status) {
  std::string r = Poco::Net::HTTPResponse::getReasonForStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
  return r.empty() ? "Status" : r;
}

// Splits at the first and last space: "GET /a?x=1 HTTP/1.1" has them at 3 and 10, giving target
// "/a?x=1", path "/a" and query "x=1". Expects the blank line to be in raw, as readHead makes
// sure, so eol is a real position.
bool parseHead(const std::string& raw, RequestHead& req) {
  size_t eol = raw.find("\r\n");
  std::string line = raw.substr(0, eol);
  size_t s1 = line.find(' ');
  size_t s2 = line.rfind(' ');
  if (s1 == std::string::npos || s2 == s1) return false;
  req.method = line.substr(0, s1);
  req.target = line.substr(s1 + 1, s2 - s1 - 1);
  req.version = line.substr(s2 + 1);
  // rfind from position 0 is a prefix test; it accepts both HTTP/1.0 and HTTP/1.1.
  if (req.version.rfind("HTTP/1.", 0) != 0 || req.target.empty()) return false;
  size_t q = req.target.find('?');
  req.path = req.target.substr(0, q);
  req.query = q == std::string::npos ? "" : req.target.substr(q + 1);
  size_t pos = eol + 2;
  while (pos < raw.size()) {
    size_t next = raw.find("\r\n", pos);
    // An empty line, where the next line break sits right at pos, ends the headers.
    if (next == std::string::npos || next == pos) break;
    std::string h = raw.substr(pos, next - pos);
    size_t colon = h.find(':');
    if (colon == std::string::npos) return false;
    req.headers.emplace_back(trim(h.substr(0, colon)), trim(h.substr(colon + 1)));
    pos = next + 2;
  }
  return true;
}

}  // namespace

std::string RequestHead::header(const std::string& name) const {
  // With duplicate headers the first one received wins.
  for (const auto& h : headers)
    if (iequals(h.first, name)) return h.second;
  return "";
}

// Tells a header sent with an empty value from a missing one, which header() cannot.
bool RequestHead::hasHeader(const std::string& name) const {
  for (const auto& h : headers)
    if (iequals(h.first, name)) return true;
  return false;
}

HttpExchange::HttpExchange(Poco::Net::StreamSocket socket, bool tls, const std::atomic<bool>& stopping)
    : m_socket(std::move(socket)), m_tls(tls), m_stopping(stopping) {}

int HttpExchange::sockfd() const { return static_cast<int>(m_socket.impl()->sockfd()); }

// May return fewer bytes than asked for, so callers loop. Zero covers a closed peer and a stop
// alike, which leaves them one failure path.
size_t HttpExchange::recvSome(char* buf, size_t len) {
  if (!m_lookahead.empty()) {
    size_t n = std::min(len, m_lookahead.size());
    std::copy(m_lookahead.begin(), m_lookahead.begin() + static_cast<std::ptrdiff_t>(n), buf);
    m_lookahead.erase(0, n);
    return n;
  }
  if (m_stopping) return 0;
  // Poco takes the length as an int, so the request is capped at 1 GiB.
  int n = m_socket.receiveBytes(buf, static_cast<int>(std::min<size_t>(len, 1 << 30)));
  return n > 0 ? static_cast<size_t>(n) : 0;
}

void HttpExchange::sendAll(const char* data, size_t len) {
  while (len > 0) {
    int n = m_socket.sendBytes(data, static_cast<int>(std::min<size_t>(len, 1 << 30)));
    if (n <= 0) throw std::runtime_error("send failed");
    data += n;
    len -= static_cast<size_t>(n);
  }
}

bool HttpExchange::interruptibleSleep(int ms) const {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    if (m_stopping) return false;
    // If the deadline passes after the loop test, the difference is negative and sleep_for returns
    // at once. The 20 ms step bounds how long a stop goes unnoticed.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(20), until - std::chrono::steady_clock::now()));
  }
  return !m_stopping;
}

bool HttpExchange::readHead() {
  m_req = RequestHead();
  m_fault.reset();
  m_contentLength = 0;
  m_bodyRead = 0;
  m_expectContinue = false;
  m_continueSent = false;
  m_keepAlive = true;
  m_answered = 0;
  m_beforeAnswer = nullptr;
  m_responseBodySent = 0;
  if (!m_open) return false;

  // The bytes left from the previous request may already hold a complete head, so the loop
  // searches before it reads.
  std::string raw = std::move(m_lookahead);
  m_lookahead.clear();
  size_t end;
  char buf[16 * 1024];
  // Searching the whole buffer again finds a terminator that was split between two reads.
  while ((end = raw.find("\r\n\r\n")) == std::string::npos) {
    if (raw.size() > kMaxHead) {
      respond(431, {}, "");
      m_open = false;
      return false;
    }
    size_t n = recvSome(buf, sizeof buf);
    if (n == 0) {
      m_open = false;
      return false;
    }
    raw.append(buf, n);
  }
  // Whatever follows the blank line is the start of the body or the next request.
  m_lookahead = raw.substr(end + 4);
  raw.resize(end + 4);
  m_req.raw = raw;
  if (!parseHead(raw, m_req)) {
    respond(400, {}, "");
    m_open = false;
    return false;
  }
  const std::string connection = m_req.header("Connection");
  // HTTP/1.1 stays open unless the client says close; HTTP/1.0 closes unless it says keep-alive.
  m_keepAlive = m_req.version == "HTTP/1.1" ? !iequals(connection, "close") : iequals(connection, "keep-alive");
  m_expectContinue = iequals(m_req.header("Expect"), "100-continue");
  if (!m_req.header("Transfer-Encoding").empty()) {
    // Nothing the client sends is chunked; refuse rather than misframe.
    respond(501, {}, "");
    m_open = false;
    return false;
  }
  const std::string cl = m_req.header("Content-Length");
  // Without the header the length stays 0 and the request counts as having no body.
  if (!cl.empty()) {
    try {
      m_contentLength = std::stoull(cl);
    } catch (const std::exception&) {
      respond(400, {}, "");
      m_open = false;
      return false;
    }
  }
  return true;
}

bool HttpExchange::sendContinueIfNeeded() {
  if (!m_expectContinue || m_continueSent || m_contentLength == 0) return true;
  m_continueSent = true;
  static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
  // The minus one leaves out the terminating NUL of the literal.
  sendAll(kContinue, sizeof kContinue - 1);
  return true;
}

bool HttpExchange::streamBody(const std::function<void(const char*, size_t)>& sink) {
  if (!m_open) return false;
  sendContinueIfNeeded();
  uint64_t limit = m_contentLength;
  bool cut = false;
  // With a length of 1000 and a fault at 300 bytes, exactly 300 are read before the connection is
  // marked closed. A fault at or above the length cuts nothing.
  if (faultIs(FaultScript::Action::CloseAfterRequestBytes) && m_fault->bytes < limit) {
    limit = m_fault->bytes;
    cut = true;
  }
  std::vector<char> buf(kIoChunk);
  // SlowRead: 20 slices a second, so that the peer's sends block meanwhile.
  const bool paced = faultIs(FaultScript::Action::SlowRead) && m_fault->bytesPerSecond > 0;
  // 1000 bytes a second gives slices of 50 bytes with 50 ms between them. Rates below 20 are
  // raised to one byte a slice, as a slice of zero would never advance.
  const size_t slice = paced ? static_cast<size_t>(std::max<uint64_t>(1, m_fault->bytesPerSecond / 20)) : buf.size();
  while (m_bodyRead < limit) {
    // Never asks for more than the body has left, so a following request stays unread.
    size_t want = static_cast<size_t>(std::min<uint64_t>(std::min(buf.size(), slice), limit - m_bodyRead));
    size_t n = recvSome(buf.data(), want);
    if (n == 0) {
      m_open = false;
      return false;
    }
    m_bodyRead += n;
    sink(buf.data(), n);
    if (paced && m_bodyRead < limit && !interruptibleSleep(50)) {
      m_open = false;
      return false;
    }
  }
  if (cut) {
    m_open = false;
    return false;
  }
  return true;
}

bool HttpExchange::readBody(std::string& out, size_t maxKeep) {
  out.clear();
  return streamBody([&](const char* d, size_t n) {
    // Bytes beyond maxKeep are still read but dropped, so maxKeep 0 drains the body.
    if (out.size() < maxKeep) out.append(d, std::min(n, maxKeep - out.size()));
  });
}

std::string HttpExchange::buildHead(int status, Headers headers, uint64_t contentLength) {
  if (m_fault && (m_fault->action == FaultScript::Action::WrongEtag || m_fault->action == FaultScript::Action::MissingEtag)) {
    bool had = false;
    // The handler's ETag goes in both fault cases; a replacement is added only if there was one,
    // so answers without an ETag stay as they are.
    headers.erase(std::remove_if(headers.begin(), headers.end(), [&](const auto& h) {
                    bool e = iequals(h.first, "ETag");
                    had = had || e;
                    return e;
                  }),
                  headers.end());
    if (had && m_fault->action == FaultScript::Action::WrongEtag)
      headers.emplace_back("ETag", m_fault->etag.empty() ? "\"00000000000000000000000000000000\"" : m_fault->etag);
  }
  // The response-byte fault counts as closing even if the body is shorter than its limit, because
  // respond and respondFile end the connection either way.
  bool closing = !m_keepAlive || !m_open || faultIs(FaultScript::Action::CloseAfterResponseBytes);
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  for (const auto& h : headers) head += h.first + ": " + h.second + "\r\n";
  head += "Content-Length: " + std::to_string(contentLength) + "\r\n";
  if (closing) head += "Connection: close\r\n";
  head += "\r\n";
  return head;
}

void HttpExchange::sendPaced(const char* data, size_t len) {
  if (faultIs(FaultScript::Action::CloseAfterResponseBytes)) {
    // With a limit of 100 and 80 bytes sent, a 50-byte piece is cut to 20. The head already
    // promised the full length, so the client sees a truncated body.
    uint64_t left = m_fault->bytes > m_responseBodySent ? m_fault->bytes - m_responseBodySent : 0;
    if (len > left) {
      len = static_cast<size_t>(left);
      m_open = false;
    }
  }
  if (faultIs(FaultScript::Action::Slow) && m_fault->bytesPerSecond > 0) {
    // 20 slices a second.
    size_t slice = static_cast<size_t>(std::max<uint64_t>(1, m_fault->bytesPerSecond / 20));
    for (size_t off = 0; off < len; off += slice) {
      size_t n = std::min(slice, len - off);
      sendAll(data + off, n);
      m_responseBodySent += n;
      // The head is already out, so a stop can no longer become an error answer; the throw
      // abandons the body.
      if (off + n < len && !interruptibleSleep(50)) throw std::runtime_error("stopping");
    }
    return;
  }
  sendAll(data, len);
  m_responseBodySent += len;
}

void HttpExchange::respond(int status, Headers headers, const std::string& body) {
  // Nothing is written here, so the answered status stays 0 and the hook is not called.
  if (faultIs(FaultScript::Action::Silent) && m_fault->afterBody) {
    staySilent(m_fault->delayMs);
    return;
  }
  if (faultIs(FaultScript::Action::Slow) && m_fault->delayMs > 0 && !interruptibleSleep(m_fault->delayMs)) {
    m_open = false;
    return;
  }
  m_answered = status;
  if (m_beforeAnswer) m_beforeAnswer(status);
  std::string head = buildHead(status, std::move(headers), body.size());
  sendAll(head.data(), head.size());
  bool limited = faultIs(FaultScript::Action::CloseAfterResponseBytes);
  sendPaced(body.data(), body.size());
  if (limited) m_open = false;
}

void HttpExchange::respondJson(int status, const std::string& jsonText) {
  respond(status, {{"Content-Type", "application/json"}}, jsonText);
}

void HttpExchange::respondFile(int status, Headers headers, const std::string& path, uint64_t offset, uint64_t length) {
  if (faultIs(FaultScript::Action::Silent) && m_fault->afterBody) {
    staySilent(m_fault->delayMs);
    return;
  }
  if (faultIs(FaultScript::Action::Slow) && m_fault->delayMs > 0 && !interruptibleSleep(m_fault->delayMs)) {
    m_open = false;
    return;
  }
  // Opened before the head is written, while a failure can still be answered with 500.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    respond(500, {}, "");
    return;
  }
  // Closes the descriptor on the throwing paths too.
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  m_answered = status;
  if (m_beforeAnswer) m_beforeAnswer(status);
  std::string head = buildHead(status, std::move(headers), length);
  sendAll(head.data(), head.size());
  bool limited = faultIs(FaultScript::Action::CloseAfterResponseBytes);
  bool paced = limited || faultIs(FaultScript::Action::Slow);
  // sendfile bypasses user space, so it cannot serve TLS, where the bytes must be encrypted first,
  // nor the faults that count or pace them.
  if (!m_tls && !paced) {
    // Plain socket, no fault on the body: let the kernel copy.
    off_t off = static_cast<off_t>(offset);
    uint64_t left = length;
    while (left > 0) {
      ssize_t n = ::sendfile(sockfd(), fd, &off, static_cast<size_t>(std::min<uint64_t>(left, 1u << 30)));
      // Zero means the file ended before the promised length. sendfile advances off by itself.
      if (n <= 0) throw std::runtime_error("sendfile failed");
      left -= static_cast<uint64_t>(n);
    }
    m_responseBodySent = length;
    return;
  }
  std::vector<char> buf(kIoChunk);
  uint64_t pos = offset, left = length;
  // sendPaced clears m_open at the byte limit, which ends this loop early.
  while (left > 0 && m_open) {
    ssize_t n = ::pread(fd, buf.data(), static_cast<size_t>(std::min<uint64_t>(left, buf.size())), static_cast<off_t>(pos));
    if (n <= 0) throw std::runtime_error("read failed");
    sendPaced(buf.data(), static_cast<size_t>(n));
    pos += static_cast<uint64_t>(n);
    left -= static_cast<uint64_t>(n);
  }
  if (limited) m_open = false;
}

void HttpExchange::refuseBeforeBody(int status) {
  m_answered = status;
  if (m_beforeAnswer) m_beforeAnswer(status);
  // Cleared before buildHead so that the head carries "Connection: close".
  m_keepAlive = false;
  std::string head = buildHead(status, {}, 0);
  sendAll(head.data(), head.size());
  m_open = false;
}

void HttpExchange::staySilent(int ms) {
  auto start = std::chrono::steady_clock::now();
  int fd = sockfd();
  while (!m_stopping) {
    if (ms > 0 && std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(ms)) break;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, 20);
    if (r < 0) break;
    if (r > 0) {
      char c;
      // Peeking leaves the bytes in place; a result of 0 means the peer has shut down its side.
      ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n == 0 || (p.revents & (POLLERR | POLLHUP))) break;  // the peer gave up
      // Peeked bytes keep the socket readable, so without this sleep poll would return at once and
      // the loop would spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // more bytes from the peer: ignore them
    }
  }
  m_open = false;
}

bool HttpExchange::finish() {
  if (!m_open) return false;
  if (m_bodyRead < m_contentLength) {
    // A client still waiting for the go-ahead may never send its body, and draining would then
    // block.
    if (m_expectContinue && !m_continueSent) return m_open = false;
    // Up to 4 MiB is drained to keep the connection; beyond that closing is chosen. With 3 MiB
    // left it drains, with 5 MiB it closes.
    if (m_contentLength - m_bodyRead > 4 * kIoChunk) return m_open = false;
    std::vector<char> buf(64 * 1024);
    while (m_bodyRead < m_contentLength) {
      size_t n = recvSome(buf.data(), static_cast<size_t>(std::min<uint64_t>(buf.size(), m_contentLength - m_bodyRead)));
      if (n == 0) return m_open = false;
      m_bodyRead += n;
    }
  }
  if (!m_keepAlive) m_open = false;
  return m_open;
}

}  // namespace bv_emulator
