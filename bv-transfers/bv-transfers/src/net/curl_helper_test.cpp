#include "net/curl_helper.h"

#include "bv-transfers/CSingleton.h"
#include "net/CCurlHandlesCache.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <thread>
#include <string>
#include <vector>

#include <Poco/Base64Encoder.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include "bv-test-support/LibraryTestEnvironment.h"
#include "bv-test-support/ScriptedPeer.h"
#include "bv-test-support/TempDir.h"
#include "bv-test-support/TestPki.h"
#include "bv-test-support/TinyProxy.h"
#include "bv-transfers/CBvTransfersGlobalConfig.h"

BV_LIBRARY_TEST_ENVIRONMENT(bv_test_support::kTestInactivityMs);

namespace bv_transfers {
namespace {

using bv_test_support::LibraryTestEnvironment;
using bv_test_support::ScopedInactivityLimit;
using bv_test_support::ScriptedPeer;
using Conn = ScriptedPeer::Connection;

CBvTransfersGlobalConfig& config() { return *CBvTransfersGlobalConfig::getInstance(); }

std::string url(const ScriptedPeer& peer, const std::string& scheme = "http",
                const std::string& rest = "/x") {
  return scheme + "://127.0.0.1:" + std::to_string(peer.port()) + rest;
}

// No proxy unless a test sets one; the REST end point decides the proxy.
class CurlHelperTest : public ::testing::Test {
 protected:
  // The log lines of this test only.
  const bv_test_support::LogSince m_log;
  // Proxy variables of this test only; the process's own come back.
  const bv_test_support::ScopedProxyEnvironment m_proxyEnv;
  void SetUp() override {
    config().setRestEndPointUrl("http://127.0.0.1:9/");
    config().setExtraCaFile("");
  }
  void TearDown() override { config().setExtraCaFile(""); }

  // GET of target on a fresh lease; the peer's answer is parsed into
  // response/bodyStart.
  dt_error exchange(const std::string& target, Poco::Net::HTTPResponse& response,
                    std::vector<char>& bodyStart, long socket = 0) {
    CCurlCachedHandle handle = curl_helper::init(target);
    dt_error rc = curl_helper::connect(handle, target, false);
    if (rc != DT_SUCCESS) return rc;
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/");
    rc = curl_helper::sendRequest(handle, target, request, socket);
    if (rc != DT_SUCCESS) return rc;
    return curl_helper::receiveResponse(handle, response, bodyStart, socket);
  }
};

TEST_F(CurlHelperTest, RequestHeadCarriesPathQueryAndPortButNoFragment) {
  config().setUserAgent("bv-test-agent/1");
  std::string head;
  ScriptedPeer peer([&](Conn& c) {
    head = c.readHead();
    c.send("HTTP/1.1 204 No Content\r\n\r\n");
  });
  Poco::Net::HTTPResponse response;
  std::vector<char> body;
  ASSERT_EQ(DT_SUCCESS, exchange(url(peer, "http", "/a/b%20c?x=1&y=2#frag"), response, body));
  peer.stop();
  EXPECT_EQ(0u, head.find("GET /a/b%20c?x=1&y=2 HTTP/1.1\r\n")) << head;
  EXPECT_NE(std::string::npos, head.find("\r\nHost: 127.0.0.1:" + std::to_string(peer.port()) + "\r\n")) << head;
  EXPECT_NE(std::string::npos, head.find("\r\nUser-Agent: bv-test-agent/1\r\n")) << head;
  EXPECT_NE(std::string::npos, head.find("\r\nConnection: Keep-Alive\r\n")) << head;
  EXPECT_EQ(std::string::npos, head.find("frag"));
  EXPECT_EQ(204, response.getStatus());
}

TEST_F(CurlHelperTest, LineBreaksInTheHeadAreRefusedAndNothingIsSent) {
  struct Case {
    const char* name;
    std::string path;
    std::string header;
    std::string value;
  };
  const std::vector<Case> cases = {
      {"value CR LF", "/x", "X-Amz-Meta", "v\r\nX-Evil: 1"},
      {"value LF", "/x", "X-Amz-Meta", "v\nX-Evil: 1"},
      {"value NUL", "/x", "X-Amz-Meta", std::string("v\0w", 3)},
      {"name CR", "/x", "X-Evil\r", "v"},
      {"target", "/x?a=1\r\nX-Evil:1", "X-Amz-Meta", "v"},
  };
  for (const Case& tc : cases) {
    ScriptedPeer peer([](Conn& c) {
      c.readHead();
      c.send("HTTP/1.1 200 OK\r\n\r\n");
    });
    CCurlCachedHandle handle = curl_helper::init(url(peer));
    ASSERT_EQ(DT_SUCCESS, curl_helper::connect(handle, url(peer), false)) << tc.name;
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_PUT, "/");
    request.set(tc.header, tc.value);
    EXPECT_EQ(DT_INVALID_REQUEST, curl_helper::sendRequest(handle, url(peer, "http", tc.path), request, 0))
        << tc.name;
    handle.markInvalid();
    peer.stop();
    EXPECT_EQ("", peer.received()) << tc.name;
  }
  const std::string log = m_log.text();
  EXPECT_NE(std::string::npos, log.find("Refusing to send HTTP request: line break or NUL byte in the value of header X-Amz-Meta"));
  EXPECT_NE(std::string::npos, log.find("Refusing to send HTTP request: line break or NUL byte in a header name"));
  EXPECT_NE(std::string::npos, log.find("Refusing to send HTTP request: line break or NUL byte in the request line"));
}

struct HeadCase {
  const char* name;
  std::vector<std::string> pieces;
  int status;
  std::string bodyStart;  // "old" when the vector's old content is kept
  std::string late = "";  // sent only once the head has been read
};

void PrintTo(const HeadCase& tc, std::ostream* os) { *os << tc.name; }

class ResponseHeadTest : public CurlHelperTest, public ::testing::WithParamInterface<HeadCase> {};

TEST_P(ResponseHeadTest, HeadIsFoundAndBodyStartIsExact) {
  const HeadCase& tc = GetParam();
  // Bytes that must not count as the body's start are held back until the
  // head has been read, so that no scheduling delay can merge them into the
  // head's last read.
  ScriptedPeer peer([&](Conn& c) {
    c.readHead();
    for (const auto& p : tc.pieces) c.sendPiece(p);
    if (!tc.late.empty()) {
      c.waitForRelease();
      c.sendPiece(tc.late);
    }
    c.waitUntilStopped();
  });
  Poco::Net::HTTPResponse response;
  std::vector<char> body{'o', 'l', 'd'};
  const dt_error result = exchange(url(peer), response, body);
  peer.release();
  ASSERT_EQ(DT_SUCCESS, result);
  EXPECT_EQ(tc.status, response.getStatus());
  EXPECT_EQ(tc.bodyStart, std::string(body.begin(), body.end()));
  EXPECT_EQ("v", response.get("X-Last"));
}

const std::string kPad(2500, 'p');

INSTANTIATE_TEST_SUITE_P(
    Pieces, ResponseHeadTest,
    ::testing::Values(
        HeadCase{"OnePieceWithBody", {"HTTP/1.1 200 OK\r\nX-Last: v\r\n\r\nhello"}, 200, "hello"},
        HeadCase{"NoBodyBytesLeavesBodyStart", {"HTTP/1.1 201 Created\r\nX-Last: v\r\n\r\n"}, 201, "old"},
        HeadCase{"DelimiterStraddlesCrLf", {"HTTP/1.1 200 OK\r\nX-Last: v\r\n", "\r\nxy"}, 200, "xy"},
        HeadCase{"DelimiterStraddlesCr", {"HTTP/1.1 200 OK\r\nX-Last: v\r\n\r", "\nz\r\n\r\n"}, 200, "z\r\n\r\n"},
        HeadCase{"DelimiterStraddlesOneByte", {"HTTP/1.1 302 Found\r\nX-Last: v\r", "\n\r\n"}, 302, "old", "late"},
        HeadCase{"HeadOverSeveral1000BytePieces",
                 {"HTTP/1.1 200 OK\r\nX-Pad: " + kPad + "\r\nX-Last: v\r\n\r\n0123456789"}, 200, "0123456789"},
        HeadCase{"HeadTrickledInSmallPieces",
                 {"HTTP/1.1 ", "200 OK\r", "\nX-La", "st: v\r\n", "\r", "\n"}, 200, "old", "body"}),
    [](const ::testing::TestParamInfo<HeadCase>& info) { return std::string(info.param.name); });

TEST_F(CurlHelperTest, HeadStartAlreadyReadIsUsedBeforeTheSocket) {
  // The peer sends its part of the second head only once asked to; a
  // complete head in headStart must not wait for it.
  ScriptedPeer peer([&](Conn& c) {
    c.readHead();
    c.waitForRelease();
    c.send("X-Last: v\r\n\r\nbody");
    c.waitUntilStopped();
  });
  CCurlCachedHandle handle = curl_helper::init(url(peer));
  ASSERT_EQ(DT_SUCCESS, curl_helper::connect(handle, url(peer), false));
  Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_PUT, "/");
  ASSERT_EQ(DT_SUCCESS, curl_helper::sendRequest(handle, url(peer), request, 0));
  {
    ScopedInactivityLimit limit(60000);
    const std::string whole = "HTTP/1.1 500 Internal Server Error\r\nX-Last: w\r\n\r\nerr";
    Poco::Net::HTTPResponse response;
    std::vector<char> body;
    ASSERT_EQ(DT_SUCCESS, curl_helper::receiveResponse(handle, response, body, 0,
                                                       std::vector<char>(whole.begin(), whole.end())));
    EXPECT_EQ(500, response.getStatus());
    EXPECT_EQ("w", response.get("X-Last"));
    EXPECT_EQ("err", std::string(body.begin(), body.end()));
  }
  peer.release();
  const std::string part = "HTTP/1.1 200 OK\r\n";
  Poco::Net::HTTPResponse response;
  std::vector<char> body;
  ASSERT_EQ(DT_SUCCESS, curl_helper::receiveResponse(handle, response, body, 0,
                                                     std::vector<char>(part.begin(), part.end())));
  EXPECT_EQ(200, response.getStatus());
  EXPECT_EQ("v", response.get("X-Last"));
  EXPECT_EQ("body", std::string(body.begin(), body.end()));
}

TEST_F(CurlHelperTest, SocketZeroAndMinusOneAreLookedUp) {
  for (long socket : {0L, -1L}) {
    ScriptedPeer peer([](Conn& c) {
      c.readHead();
      c.send("HTTP/1.1 200 OK\r\nX-Last: v\r\n\r\n");
    });
    Poco::Net::HTTPResponse response;
    std::vector<char> body;
    EXPECT_EQ(DT_SUCCESS, exchange(url(peer), response, body, socket)) << socket;
    EXPECT_EQ(200, response.getStatus());
  }
}

TEST_F(CurlHelperTest, RawSendAndReceiveWithBadSocketFailTheirWait) {
  ScriptedPeer peer([](Conn& c) { c.waitUntilStopped(); });
  CCurlCachedHandle handle = curl_helper::init(url(peer));
  ASSERT_EQ(DT_SUCCESS, curl_helper::connect(handle, url(peer), false));
  size_t n = 0;
  char buf[16];
  EXPECT_EQ(DT_FAILURE, curl_helper::sendBytes(handle, -1, "abc", 3, n));
  EXPECT_EQ(DT_FAILURE, curl_helper::receiveBytes(handle, -1, buf, sizeof(buf), n));
}

TEST_F(CurlHelperTest, CloseBeforeAndAfterData) {
  ScriptedPeer peer([](Conn& c) {
    c.readHead();
    if (c.index() == 0) {
      c.close();
    } else {
      c.sendPiece("HTTP/1.1 200 OK\r\n\r\nabc");
      c.close();
    }
  });
  {
    Poco::Net::HTTPResponse response;
    std::vector<char> body;
    EXPECT_EQ(DT_CONNECTION_CLOSED, exchange(url(peer), response, body));
  }
  CCurlCachedHandle handle = curl_helper::init(url(peer));
  ASSERT_EQ(DT_SUCCESS, curl_helper::connect(handle, url(peer), false));
  Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/");
  ASSERT_EQ(DT_SUCCESS, curl_helper::sendRequest(handle, url(peer), request, 0));
  Poco::Net::HTTPResponse response;
  std::vector<char> body;
  ASSERT_EQ(DT_SUCCESS, curl_helper::receiveResponse(handle, response, body, 0));
  EXPECT_EQ("abc", std::string(body.begin(), body.end()));
  curl_socket_t s;
  ASSERT_EQ(CURLE_OK, curl_easy_getinfo(handle.get(), CURLINFO_ACTIVESOCKET, &s));
  char buf[64];
  size_t n = 99;
  EXPECT_EQ(DT_CONNECTION_CLOSED, curl_helper::receiveBytes(handle, s, buf, sizeof(buf), n));
}

TEST_F(CurlHelperTest, BytesBeforeCloseComeBackWithSuccess) {
  ScriptedPeer peer([](Conn& c) {
    c.send("partial");
    c.close();
  });
  CCurlCachedHandle handle = curl_helper::init(url(peer));
  ASSERT_EQ(DT_SUCCESS, curl_helper::connect(handle, url(peer), false));
  curl_socket_t s;
  ASSERT_EQ(CURLE_OK, curl_easy_getinfo(handle.get(), CURLINFO_ACTIVESOCKET, &s));
  std::string got;
  char buf[4];
  for (int i = 0; i < 10 && got.size() < 7; ++i) {
    size_t n = 0;
    ASSERT_EQ(DT_SUCCESS, curl_helper::receiveBytes(handle, s, buf, sizeof(buf), n));
    got.append(buf, n);
  }
  EXPECT_EQ("partial", got);
  size_t n = 0;
  EXPECT_EQ(DT_CONNECTION_CLOSED, curl_helper::receiveBytes(handle, s, buf, sizeof(buf), n));
}

TEST_F(CurlHelperTest, SilentPeerEndsInInactivityResult) {
  ScopedInactivityLimit limit(400);
  ScriptedPeer peer([](Conn& c) {
    c.readHead();
    c.waitUntilStopped();
  });
  Poco::Net::HTTPResponse response;
  std::vector<char> body;
  EXPECT_EQ(DT_TRANSFER_ERROR, exchange(url(peer), response, body));
  EXPECT_NE(std::string::npos, m_log.text().find("Nothing received for 400 ms"));
}

TEST_F(CurlHelperTest, PeerThatNeverReadsEndsSendingInInactivityResult) {
  ScopedInactivityLimit limit(400);
  ScriptedPeer peer([](Conn& c) { c.waitUntilStopped(); });
  CCurlCachedHandle handle = curl_helper::init(url(peer));
  ASSERT_EQ(DT_SUCCESS, curl_helper::connect(handle, url(peer), false));
  curl_socket_t s;
  ASSERT_EQ(CURLE_OK, curl_easy_getinfo(handle.get(), CURLINFO_ACTIVESOCKET, &s));
  const std::vector<char> chunk(1 << 20, 'b');
  dt_error rc = DT_SUCCESS;
  for (int i = 0; i < 1024 && rc == DT_SUCCESS; ++i) {
    size_t sent = 0;
    rc = curl_helper::sendBytes(handle, s, chunk.data(), chunk.size(), sent);
  }
  EXPECT_EQ(DT_TRANSFER_ERROR, rc);
}

// A descriptor that is always readable and writable stands, in the waits,
// for a socket whose readiness never turns into bytes moved (TLS records
// that carry no data): every wait returns at once, and only the wall time
// can end the call.
class AlwaysReady {
 public:
  AlwaysReady() {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, m_fds) != 0 || write(m_fds[1], "x", 1) != 1) m_fds[0] = -1;
  }
  ~AlwaysReady() {
    if (m_fds[0] >= 0) close(m_fds[0]);
    close(m_fds[1]);
  }
  int fd() const { return m_fds[0]; }

 private:
  int m_fds[2] = {-1, -1};
};

// Sends until libcurl takes nothing, even after the kernel had a while to
// settle (acknowledged bytes free some buffer): the peer's window is shut.
bool fillUntilNothingIsTaken(CCurlCachedHandle& handle, const std::vector<char>& chunk) {
  curl_socket_t s;
  if (curl_easy_getinfo(handle.get(), CURLINFO_ACTIVESOCKET, &s) != CURLE_OK) return false;
  for (int round = 0; round < 100; ++round) {
    size_t taken = 0;
    size_t n = 1;
    CURLcode rc = CURLE_OK;
    for (int i = 0; i < 1024 && !(rc == CURLE_AGAIN && n == 0); ++i) {
      rc = curl_easy_send(handle.get(), chunk.data(), chunk.size(), &n);
      taken += n;
    }
    if (rc != CURLE_AGAIN) return false;
    if (taken == 0 && round > 0) return true;
    struct pollfd pfd = {static_cast<int>(s), POLLOUT, 0};
    poll(&pfd, 1, 300);
  }
  return false;
}

// Counts SIGUSR1 deliveries; installed for one scope without SA_RESTART
// (poll is never restarted anyway).
class ScopedSignalCounter {
 public:
  ScopedSignalCounter() {
    struct sigaction sa {};
    sa.sa_handler = [](int) { s_count.fetch_add(1); };
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, &m_previous);
  }
  ~ScopedSignalCounter() { sigaction(SIGUSR1, &m_previous, nullptr); }
  static int count() { return s_count.load(); }

 private:
  static std::atomic<int> s_count;
  struct sigaction m_previous {};
};
std::atomic<int> ScopedSignalCounter::s_count{0};

TEST_F(CurlHelperTest, SignalsDuringAWaitDoNotFailTheExchange) {
  ScriptedPeer peer([](Conn& c) {
    c.readHead();
    c.waitForRelease();
    c.send("HTTP/1.1 200 OK\r\nX-Last: v\r\n\r\n");
    c.waitUntilStopped();
  });
  CCurlCachedHandle handle = curl_helper::init(url(peer));
  ASSERT_EQ(DT_SUCCESS, curl_helper::connect(handle, url(peer), false));
  Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/");
  ASSERT_EQ(DT_SUCCESS, curl_helper::sendRequest(handle, url(peer), request, 0));
  ScopedSignalCounter counter;
  const int before = ScopedSignalCounter::count();
  // Signals this thread while it waits for the answer, which the peer
  // sends only after the last of them.
  const pthread_t waiter = pthread_self();
  std::thread signaller([&] {
    for (int i = 0; i < 100; ++i) {
      pthread_kill(waiter, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    peer.release();
  });
  Poco::Net::HTTPResponse response;
  std::vector<char> body;
  const dt_error rc = curl_helper::receiveResponse(handle, response, body, 0);
  signaller.join();
  EXPECT_EQ(DT_SUCCESS, rc);
  EXPECT_EQ(200, response.getStatus());
  EXPECT_GT(ScopedSignalCounter::count() - before, 0);  // Pending ones merge.
}

TEST_F(CurlHelperTest, HugeLimitsNeitherEndAnExchangeAtOnceNorBreakItsWaits) {
  for (const long limitMs : {std::numeric_limits<long>::max(), (1L << 32) + 5, 1L << 31}) {
    SCOPED_TRACE(limitMs);
    ScopedInactivityLimit limit(limitMs);
    ScriptedPeer peer([](Conn& c) {
      c.readHead();
      c.sendPiece("HTTP/1.1 200 OK\r\n");  // The client waits for the rest.
      c.send("X-Last: v\r\n\r\n");
      c.waitUntilStopped();
    });
    Poco::Net::HTTPResponse response;
    std::vector<char> body;
    EXPECT_EQ(DT_SUCCESS, exchange(url(peer), response, body));
    EXPECT_EQ("v", response.get("X-Last", ""));
  }
}

TEST_F(CurlHelperTest, EndlessHeadIsCapped) {
  // The peer keeps sending head lines well past the cap (bounded, so that
  // a missing cap ends in silence and the inactivity limit, not a hang):
  // only the cap itself gives its own line while bytes still flow.
  ScopedInactivityLimit limit(1000);
  ScriptedPeer peer([](Conn& c) {
    c.readHead();
    c.send("HTTP/1.1 200 OK\r\n");
    const std::string line = "X-Filler: " + std::string(1000, 'f') + "\r\n";
    for (int i = 0; i < 4096; ++i) c.send(line);
    c.waitUntilStopped();
  });
  Poco::Net::HTTPResponse response;
  std::vector<char> body;
  EXPECT_EQ(DT_TRANSFER_ERROR, exchange(url(peer), response, body));
  EXPECT_EQ(1, m_log.count("[Error] Response head longer than 65536 bytes"));
  EXPECT_EQ(0, m_log.count("Nothing received for"));
  EXPECT_TRUE(body.empty());
}

// The parse exception is the caller's to turn into a result (the channels
// do); it must come, never a parsed answer.
TEST_F(CurlHelperTest, MalformedResponseHeadThrowsTheParseError) {
  const std::vector<std::string> heads = {
      "garbage\r\n\r\n",
      "HTTP/1.1 abc Not a number\r\n\r\n",
      "\r\n\r\n",
  };
  for (const std::string& head : heads) {
    ScriptedPeer peer([&](Conn& c) {
      c.readHead();
      c.send(head);
      c.waitUntilStopped();
    });
    Poco::Net::HTTPResponse response;
    std::vector<char> body;
    EXPECT_THROW(exchange(url(peer), response, body), Poco::Exception) << head;
  }
}

TEST_F(CurlHelperTest, CachedHandleIsReusedWithFreshOptionsAndInvalidatedOnes) {
  ScriptedPeer peer([](Conn& c) {
    for (;;) {
      c.readHead();
      c.send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    }
  });
  const std::string target = url(peer);
  auto* cache = CSingleton<CCurlHandlesCache>::getInstance();
  // Earlier tests in this process may have left free handles for the
  // host: hold them all (and one new one) so that only a and b are free.
  std::vector<CCurlCachedHandle> held;
  for (size_t n = cache->handleCount("127.0.0.1");; n = cache->handleCount("127.0.0.1")) {
    held.push_back(curl_helper::init(target));
    if (cache->handleCount("127.0.0.1") > n) break;
  }
  const size_t before = cache->handleCount("127.0.0.1");
  {
    CCurlCachedHandle a = curl_helper::init(target);
    CCurlCachedHandle b = curl_helper::init(target);
    EXPECT_NE(a.get(), b.get());
  }
  EXPECT_EQ(before + 2, cache->handleCount("127.0.0.1"));
  // A reused handle starts from clean options: a dead proxy that libcurl
  // would take from the environment must not be used.
  setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
  for (int i = 0; i < 2; ++i) {
    Poco::Net::HTTPResponse response;
    std::vector<char> body;
    EXPECT_EQ(DT_SUCCESS, exchange(target, response, body)) << i;
    EXPECT_EQ(200, response.getStatus());
  }
  unsetenv("ALL_PROXY");
  EXPECT_EQ(2, peer.connectionsAccepted());
  EXPECT_EQ(before + 2, cache->handleCount("127.0.0.1")) << "the free handles were leased again";
  EXPECT_NE(std::string::npos, m_log.text().find("Reusing handle: true"));
  {
    CCurlCachedHandle again = curl_helper::init(target);
    again.markInvalid();
  }
  EXPECT_EQ(before + 1, cache->handleCount("127.0.0.1"));
}

TEST_F(CurlHelperTest, ReleasedHandleClosesItsConnection) {
  std::atomic<bool> closed{false};
  ScriptedPeer peer([&](Conn& c) {
    c.readHead();
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    try {
      c.readBytes(1);
    } catch (const std::exception&) {
      closed = true;  // The client closed the connection.
    }
  });
  {
    Poco::Net::HTTPResponse response;
    std::vector<char> body;
    ASSERT_EQ(DT_SUCCESS, exchange(url(peer), response, body));
  }
  for (int i = 0; i < 500 && !closed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(closed) << "a free handle keeps no connection open";
  // The entry itself is reused.
  Poco::Net::HTTPResponse response;
  std::vector<char> body;
  EXPECT_EQ(DT_SUCCESS, exchange(url(peer), response, body));
  EXPECT_NE(std::string::npos, m_log.text().find("Reusing handle: true"));
}

TEST_F(CurlHelperTest, ConcurrentExchangesWithOneHost) {
  ScriptedPeer peer([](Conn& c) {
    c.readHead();
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  });
  const std::string target = url(peer);
  std::atomic<int> succeeded{0};
  std::vector<std::thread> threads;
  const int kThreads = 8;
  const int kRounds = 20;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        Poco::Net::HTTPResponse response;
        std::vector<char> body;
        if (exchange(target, response, body) == DT_SUCCESS && response.getStatus() == 200) ++succeeded;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(kThreads * kRounds, succeeded.load());
}

// TLS: a test CA made at run time, trusted only through the configuration.
class CurlHelperTlsTest : public CurlHelperTest {
 protected:
  static const bv_test_support::TestPki& pki() { return bv_test_support::sharedTestPki(); }
  static ScriptedPeer::Script okScript() {
    return [](Conn& c) {
      c.readHead();
      c.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    };
  }
};

TEST_F(CurlHelperTlsTest, TrustedThroughExtraCa) {
  config().setExtraCaFile(pki().caCert);
  ScriptedPeer peer(okScript(), pki().serverCert, pki().serverKey);
  Poco::Net::HTTPResponse response;
  std::vector<char> body;
  ASSERT_EQ(DT_SUCCESS, exchange(url(peer, "https"), response, body));
  EXPECT_EQ("ok", std::string(body.begin(), body.end()));
  const std::string log = m_log.text();
  EXPECT_EQ(std::string::npos, log.find("[CURL] Type: 3")) << "data records are never traced";
  EXPECT_EQ(std::string::npos, log.find("[CURL] Type: 5"));
  EXPECT_NE(std::string::npos, log.find("[CURL] Type: 0"));
}

TEST_F(CurlHelperTlsTest, RefusedWithoutExtraCa) {
  ScriptedPeer peer(okScript(), pki().serverCert, pki().serverKey);
  CCurlCachedHandle handle = curl_helper::init(url(peer, "https"));
  EXPECT_EQ(DT_FAILURE, curl_helper::connect(handle, url(peer, "https"), false));
}

TEST_F(CurlHelperTlsTest, UnreadableExtraCaLeavesTheSystemAuthorities) {

  config().setExtraCaFile(LibraryTestEnvironment::dir() + "/missing.pem");
  ScriptedPeer peer(okScript(), pki().serverCert, pki().serverKey);
  CCurlCachedHandle handle = curl_helper::init(url(peer, "https"));
  EXPECT_EQ(DT_FAILURE, curl_helper::connect(handle, url(peer, "https"), false));
  const std::string log = m_log.text();
  EXPECT_NE(std::string::npos, log.find("Extra CA file cannot be read")) << log;
  // Refused for the untrusted certificate, not for the CA file.
  EXPECT_EQ(std::string::npos, log.find("curl_easy_perform: " + std::to_string(CURLE_SSL_CACERT_BADFILE))) << log;
  EXPECT_NE(std::string::npos, log.find("curl_easy_perform: " + std::to_string(CURLE_PEER_FAILED_VERIFICATION))) << log;
}

TEST_F(CurlHelperTlsTest, RefusedForCertificateOfAnotherHost) {
  config().setExtraCaFile(pki().caCert);
  ScriptedPeer peer(okScript(), pki().otherCert, pki().otherKey);
  CCurlCachedHandle handle = curl_helper::init(url(peer, "https"));
  EXPECT_EQ(DT_FAILURE, curl_helper::connect(handle, url(peer, "https"), false));
}

TEST_F(CurlHelperTlsTest, WaitsThatReturnAtOnceWithoutProgressStillEndAtTheLimit) {
  config().setExtraCaFile(pki().caCert);
  const long limitMs = 300;
  const struct {
    const char* name;
    std::string scheme;
    bool sending;
  } cases[] = {{"receiving", "http", false}, {"receiving over TLS", "https", false}, {"sending", "http", true}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    ScopedInactivityLimit limit(limitMs);
    const bool tls = tc.scheme == "https";
    // Writes nothing; reads nothing (over TLS a read that never ends: the
    // handshake waits for the script's first read).
    ScriptedPeer peer([tls](Conn& c) { tls ? static_cast<void>(c.readBytes(1)) : c.waitUntilStopped(); },
                      tls ? pki().serverCert : "", tls ? pki().serverKey : "");
    CCurlCachedHandle handle = curl_helper::init(url(peer, tc.scheme));
    ASSERT_EQ(DT_SUCCESS, curl_helper::connect(handle, url(peer, tc.scheme), false));
    const std::vector<char> chunk(1 << 20, 'b');
    if (tc.sending) {
      ASSERT_TRUE(fillUntilNothingIsTaken(handle, chunk));
    }
    AlwaysReady ready;
    ASSERT_GE(ready.fd(), 0);
    const auto started = std::chrono::steady_clock::now();
    size_t n = 0;
    char buf[16];
    const dt_error rc = tc.sending
                            ? curl_helper::sendBytes(handle, ready.fd(), chunk.data(), chunk.size(), n)
                            : curl_helper::receiveBytes(handle, ready.fd(), buf, sizeof(buf), n);
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - started)
                            .count();
    EXPECT_EQ(DT_TRANSFER_ERROR, rc);
    EXPECT_GE(tookMs, limitMs - 5) << "ended before the limit";
    // Loose above: a loaded machine may wake late, a wait that never ends
    // would not end at all.
    EXPECT_LT(tookMs, limitMs + 3000) << "ran past the limit";
    handle.markInvalid();
  }
}

// Through a real CONNECT proxy, for http and https targets.
class CurlHelperProxyTest : public CurlHelperTlsTest {};

TEST_F(CurlHelperProxyTest, HttpAndHttpsGoThroughTheTunnel) {
  config().setExtraCaFile(pki().caCert);
  std::string head;
  ScriptedPeer plain([&](Conn& c) {
    head = c.readHead();
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  ScriptedPeer tls(okScript(), pki().serverCert, pki().serverKey);
  bv_test_support::TinyProxy proxy({{plain.port(), tls.port()}, "", ""});
  proxy.start();
  setenv("http_proxy", proxy.url().c_str(), 1);
  setenv("https_proxy", proxy.url().c_str(), 1);
  for (const char* endPoint : {"http://127.0.0.1:9/", "https://127.0.0.1:9/"}) {
    config().setRestEndPointUrl(endPoint);
    Poco::Net::HTTPResponse response;
    std::vector<char> body;
    EXPECT_EQ(DT_SUCCESS, exchange(url(plain, "http", "/p?q=1"), response, body)) << endPoint;
    // The tunnel carries our own head, not a proxy request.
    EXPECT_EQ(0u, head.find("GET /p?q=1 HTTP/1.1\r\n")) << head;
    EXPECT_EQ(DT_SUCCESS, exchange(url(tls, "https"), response, body)) << endPoint;
    EXPECT_EQ("ok", std::string(body.begin(), body.end()));
  }
  const std::string proxyLog = proxy.logText();
  EXPECT_NE(std::string::npos, proxyLog.find("CONNECT")) << proxyLog;
  EXPECT_NE(std::string::npos, m_log.text().find("Obtained proxy server URL: http://127.0.0.1:"));
}

TEST_F(CurlHelperProxyTest, BasicAuthProxyNeverLogsItsPassword) {
  const std::string password = "s3cretProxyPw";
  ScriptedPeer plain(okScript());
  bv_test_support::TinyProxy proxy({{plain.port()}, "bvuser", password});
  proxy.start();
  const std::string withAuth = "http://bvuser:" + password + "@127.0.0.1:" + std::to_string(proxy.port());
  setenv("http_proxy", withAuth.c_str(), 1);
  Poco::Net::HTTPResponse response;
  std::vector<char> body;
  EXPECT_EQ(DT_SUCCESS, exchange(url(plain), response, body));
  EXPECT_EQ(200, response.getStatus());

  const std::string wrong = "http://bvuser:wrong@127.0.0.1:" + std::to_string(proxy.port());
  setenv("http_proxy", wrong.c_str(), 1);
  EXPECT_EQ(DT_FAILURE, exchange(url(plain), response, body));

  std::ostringstream b64;
  {
    Poco::Base64Encoder enc(b64);
    enc << "bvuser:" << password;
  }
  const std::string log = m_log.text();
  EXPECT_NE(std::string::npos, log.find("Proxy-Authorization")) << "the trace shows the header";
  EXPECT_EQ(std::string::npos, log.find(password));
  EXPECT_EQ(std::string::npos, log.find(b64.str()));
}

TEST(GlobalConfigNetworkSettings, DefaultsAndIgnoredValues) {
  // Values below 1 are ignored.
  ScopedInactivityLimit limit(400);
  config().setNetworkInactivityTimeoutMs(0);
  EXPECT_EQ(400, config().getNetworkInactivityTimeoutMs());
  config().setExtraCaFile("/x/ca.pem");
  EXPECT_EQ("/x/ca.pem", config().getExtraCaFile());
  config().setExtraCaFile("");
  EXPECT_EQ("", config().getExtraCaFile());
}

}  // namespace
}  // namespace bv_transfers
