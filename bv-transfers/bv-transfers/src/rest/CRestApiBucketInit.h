#ifndef BV_TRANSFERS_REST_CREST_API_BUCKET_INIT_H_
#define BV_TRANSFERS_REST_CREST_API_BUCKET_INIT_H_

#include <cstdint>
#include <string>

#include "rest/CRestApiAuthBase.h"

namespace bv_transfers {

// POST /api/v2/bucket/message: a new message bucket. Not used by the
// transfer engine.
class CRestApiBucketInit : private CRestApiAuthBase {
 public:
  struct Response {
    std::string token;
    uint64_t tokenExpiry = 0;
    std::string bucketId;
  };

  using CRestApiCallBase::lastHttpStatus;

  virtual dt_error sendRequest(CRestApiAuthBase::RequestDetails& details);
  virtual dt_error receiveResponse(Response& response);
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_REST_CREST_API_BUCKET_INIT_H_
