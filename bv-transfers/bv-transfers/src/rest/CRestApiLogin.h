#ifndef BV_TRANSFERS_REST_CREST_API_LOGIN_H_
#define BV_TRANSFERS_REST_CREST_API_LOGIN_H_

#include <cstdint>
#include <string>

#include "rest/CRestApiCallBase.h"

namespace bv_transfers {

// POST /login: a user's auth token. Not used by the transfer engine.
class CRestApiLogin : private CRestApiCallBase {
 public:
  struct RequestDetails {
    std::string userId;
    std::string password;
  };
  struct ResponseDetails {
    std::string token;
    uint64_t tokenExpiry = 0;
  };

  using CRestApiCallBase::lastHttpStatus;

  virtual dt_error sendRequest(RequestDetails& details);
  virtual dt_error receiveResponse(ResponseDetails& details);
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_REST_CREST_API_LOGIN_H_
