#ifndef BV_TRANSFERS_NET_CPOCO_HTTP_SESSION_CREATOR_H_
#define BV_TRANSFERS_NET_CPOCO_HTTP_SESSION_CREATOR_H_

#include <string>

namespace Poco {
namespace Net {
class HTTPClientSession;
}
}  // namespace Poco

namespace bv_transfers {

class CPocoHttpSessionCreator {
 public:
  // A new HTTPS session for "https", HTTP session for "http", else null;
  // no host or port set. The caller owns it.
  static Poco::Net::HTTPClientSession* createSession(const std::string& url);
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_NET_CPOCO_HTTP_SESSION_CREATOR_H_
