#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <Poco/Net/StreamSocket.h>

#include "bv-emulator/FaultScript.h"

namespace bv_emulator {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A request head as it came off the wire.
struct RequestHead {
  std::string method;
  std::string target;  // as sent: path, query and fragment
  std::string path;    // target up to '?'
  std::string query;   // after '?', may be empty
  std::string version;
  Headers headers;     // in arrival order, names as sent
  std::string raw;     // the whole head up to and including the empty line

  // Case-insensitive look-up; empty when missing.
  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const;
};

// The HTTP/1.1 side of one connection, written by hand so that every byte
// (the 100 go-ahead, a close half-way through a body) is under control.
// Used by the connection's own thread only. One request at a time:
// readHead, then the handler reads the body and answers once, then finish.
class HttpExchange {
 public:
  // `stopping` is the emulator's stop flag; waits end early once it is set.
  HttpExchange(Poco::Net::StreamSocket socket, bool tls, const std::atomic<bool>& stopping);

  // Reads the next request head. False when the peer closed, the head is
  // malformed or too large (then a 400/431 was sent), or the emulator stops.
  bool readHead();

  // Arms the fault for the current request (nullopt: none).
  void setFault(std::optional<FaultScript> fault) { m_fault = std::move(fault); }
  // Called just before an answer's head is written (status as sent), so a
  // client that got the answer finds it in the request log.
  void setBeforeAnswer(std::function<void(int)> hook) { m_beforeAnswer = std::move(hook); }
  const FaultScript* fault() const { return m_fault ? &*m_fault : nullptr; }
  bool faultIs(FaultScript::Action a) const { return m_fault && m_fault->action == a; }

  const RequestHead& request() const { return m_req; }
  bool tls() const { return m_tls; }
  uint64_t contentLength() const { return m_contentLength; }
  bool expectsContinue() const { return m_expectContinue; }

  // Body reading. The 100 go-ahead is sent first when the client asked for
  // it. CloseAfterRequestBytes is honoured here: the read stops short and
  // the connection is marked closed. Both return false when the body did not
  // arrive whole (peer gone, fault, stop).
  bool readBody(std::string& out, size_t maxKeep);
  bool streamBody(const std::function<void(const char*, size_t)>& sink);

  // Answers. Content-Length is added; "Connection: close" when the
  // connection ends after this answer. Slow, CloseAfterResponseBytes,
  // WrongEtag, MissingEtag and Silent-after-body are honoured here.
  void respond(int status, Headers headers, const std::string& body);
  void respondJson(int status, const std::string& jsonText);
  // Streams [offset, offset + length) of the file at path as the body.
  void respondFile(int status, Headers headers, const std::string& path, uint64_t offset, uint64_t length);

  // Sends `status` instead of the 100 go-ahead (or as the only answer) and
  // ends the connection; no body byte is read.
  void refuseBeforeBody(int status);
  // Stays silent for ms (0: until the peer closes or the emulator stops).
  void staySilent(int ms);
  void close() { m_open = false; }

  // Ends the current request: drains an unread body (or closes when that is
  // not possible). True when the connection can take another request.
  bool finish();

  int answeredStatus() const { return m_answered; }
  uint64_t bodyBytesRead() const { return m_bodyRead; }
  bool open() const { return m_open; }
  int sockfd() const;

 private:
  size_t recvSome(char* buf, size_t len);  // from the look-ahead buffer, then the socket; 0 = closed
  void sendAll(const char* data, size_t len);
  void sendPaced(const char* data, size_t len);  // honours Slow and the response byte limit
  bool sendContinueIfNeeded();
  std::string buildHead(int status, Headers headers, uint64_t contentLength);
  bool interruptibleSleep(int ms) const;  // false when stopping

  Poco::Net::StreamSocket m_socket;
  bool m_tls;
  const std::atomic<bool>& m_stopping;
  std::string m_lookahead;  // bytes read past the current head
  bool m_open = true;

  // Per request:
  RequestHead m_req;
  std::optional<FaultScript> m_fault;
  uint64_t m_contentLength = 0;
  uint64_t m_bodyRead = 0;
  bool m_expectContinue = false;
  bool m_continueSent = false;
  bool m_keepAlive = true;
  int m_answered = 0;
  std::function<void(int)> m_beforeAnswer;
  uint64_t m_responseBodySent = 0;
};

}  // namespace bv_emulator
