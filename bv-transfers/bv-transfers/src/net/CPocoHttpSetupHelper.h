#ifndef BV_TRANSFERS_NET_CPOCO_HTTP_SETUP_HELPER_H_
#define BV_TRANSFERS_NET_CPOCO_HTTP_SETUP_HELPER_H_

#include <istream>

namespace Poco {
namespace Net {
class HTTPClientSession;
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
  static void logHttpResponse(Poco::Net::HTTPResponse& response, std::istream& stream, long maxLength);
  static void doResponseLog(std::istream& stream);
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_NET_CPOCO_HTTP_SETUP_HELPER_H_
