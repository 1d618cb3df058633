#ifndef BV_TRANSFERS_REST_CREST_API_AUTH_BASE_H_
#define BV_TRANSFERS_REST_CREST_API_AUTH_BASE_H_

#include <cstdint>
#include <string>

#include "rest/CRestApiCallBase.h"

namespace bv_transfers {

// A call authorised by a user's auth token (header "x-bv-auth-token").
class CRestApiAuthBase : public CRestApiCallBase {
 public:
  struct RequestDetails {
    std::string authToken;
    uint64_t authTokenExpiry = 0;  // Carried, not sent.
  };

  virtual dt_error sendRequest(const std::string& path, Json::Value& body, RequestDetails& details);
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_REST_CREST_API_AUTH_BASE_H_
