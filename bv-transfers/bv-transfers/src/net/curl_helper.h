#ifndef BV_TRANSFERS_NET_CURL_HELPER_H_
#define BV_TRANSFERS_NET_CURL_HELPER_H_

#include <cstddef>
#include <string>
#include <vector>

#include "bv-transfers/dt_error.h"
#include "net/CConnectInterrupter.h"
#include "net/CCurlCachedHandle.h"

namespace Poco {
namespace Net {
class HTTPRequest;
class HTTPResponse;
}  // namespace Net
}  // namespace Poco

namespace bv_transfers {

// HTTP/1.1 over a libcurl connect-only connection: libcurl opens the TCP
// (and TLS) connection through the configured proxy; the request head, the
// body and the response head are written and read here byte by byte.
//
// One exchange: init, connect, fill the request, sendRequest, sendBytes
// until the body is out, receiveResponse, receiveBytes until the body is
// in; the lease ends with the exchange. A socket argument of 0 or -1 to
// sendRequest/receiveResponse means "ask libcurl for it".
//
// Silence never blocks for ever: sending, reading a head and waiting for
// body bytes fail with DT_TRANSFER_ERROR once the calls in that direction
// have spent the configuration's network inactivity limit (wall time, the
// time between calls aside) since a byte last moved that way. The lease
// keeps the count across calls, so the caller's chunking does not reset
// it. A byte sent has moved once the kernel takes it: after a peer stops
// reading, the limit runs from when the socket buffers are full. A response
// head longer than kMaxResponseHeadBytes fails the same way.
namespace curl_helper {

const size_t kMaxResponseHeadBytes = 64 * 1024;
// The most one receiveBytes call takes from libcurl at once; the channels'
// chunks are no larger.
const size_t kMaxReceiveBytes = 256 * 1024;

// A lease of a cached handle for the URL's host.
CCurlCachedHandle init(const std::string& url);

// Starts the lease on a fresh easy handle, sets its options for url and
// opens the connection. 0 or DT_FAILURE. interrupter (optional, not owned):
// lets another thread end the connect early, which then fails.
dt_error connect(CCurlCachedHandle& handle, const std::string& url, bool forceReconnect,
                 CConnectInterrupter* interrupter = nullptr);

// Completes the head (request target, version, keep-alive, User-Agent,
// Host) and sends it. 0, DT_FAILURE or DT_TRANSFER_ERROR; DT_INVALID_REQUEST,
// with nothing sent, when the target or a header holds CR, LF or NUL.
dt_error sendRequest(CCurlCachedHandle& handle, const std::string& url,
                     Poco::Net::HTTPRequest& request, long socket);

// One send of up to length bytes once the socket is reported writable;
// sent says how many went out. 0, DT_FAILURE (bad socket) or
// DT_TRANSFER_ERROR.
dt_error sendBytes(CCurlCachedHandle& handle, long socket, const void* data, size_t length,
                   size_t& sent);

// Reads and parses the response head; the bytes that came after it in the
// last piece read become bodyStart (left alone when there are none).
// headStart: bytes already read that begin this head (what followed an
// interim answer's head); nothing is received when they hold all of it.
// Throws Poco's parse exception for a malformed head.
dt_error receiveResponse(CCurlCachedHandle& handle, Poco::Net::HTTPResponse& response,
                         std::vector<char>& bodyStart, long socket,
                         const std::vector<char>& headStart = std::vector<char>());

// Reads what is there (at least one byte). 0, DT_FAILURE,
// DT_TRANSFER_ERROR or DT_CONNECTION_CLOSED.
dt_error receiveBytes(CCurlCachedHandle& handle, long socket, void* buffer, size_t length,
                      size_t& received);

}  // namespace curl_helper
}  // namespace bv_transfers

#endif  // BV_TRANSFERS_NET_CURL_HELPER_H_
