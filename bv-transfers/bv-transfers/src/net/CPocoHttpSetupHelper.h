#ifndef BV_TRANSFERS_NET_CPOCO_HTTP_SETUP_HELPER_H_
#define BV_TRANSFERS_NET_CPOCO_HTTP_SETUP_HELPER_H_

#include <istream>
#include <string>

namespace Poco {
namespace Net {
class HTTPClientSession;
class HTTPRequest;
class HTTPResponse;
}  // namespace Net
}  // namespace Poco

namespace bv_transfers {

class CPocoHttpSetupHelper {
 public:
  // 100 to 307 inclusive.
  static bool isSuccessfullHttpStatus(int status);
  // Points the session at the configured proxy (with its credentials);
  // without one the session connects directly.
  static void configureProxy(Poco::Net::HTTPClientSession& session);
  // True when text holds no CR, LF or NUL byte: it cannot end a line of
  // an HTTP head.
  static bool isSafeHeadText(const std::string& text);
  // True when the method, request target and every header name and value
  // of request are safe head text. Otherwise logs which part is not and
  // returns false: the head must not be sent, since a server-given value
  // with a line break would add lines of its own.
  static bool isSafeRequestHead(const Poco::Net::HTTPRequest& request);
  // The configuration's extra CA file when it is a readable file; empty
  // (after logging an error) when it is set but cannot be read, so that
  // the system's authorities alone are trusted instead of none.
  static std::string usableExtraCaFile();
  static void logHttpResponse(Poco::Net::HTTPResponse& response, std::istream& stream, long maxLength);
  static void doResponseLog(std::istream& stream);
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_NET_CPOCO_HTTP_SETUP_HELPER_H_
