#ifndef BV_TRANSFERS_REST_CREST_API_BUCKET_STATUS_RETRIEVE_H_
#define BV_TRANSFERS_REST_CREST_API_BUCKET_STATUS_RETRIEVE_H_

#include <string>

#include "rest/CRestApiCallBase.h"

namespace bv_transfers {

// GET /api/v2/bucket/<bucket>?token=<token>&detail=false: whether a bucket
// expired or was deleted.
class CRestApiBucketStatusRetrieve : private CRestApiCallBase {
 public:
  struct RequestDetails {
    std::string bucketId;
    std::string token;
  };
  struct ResponseDetails {
    enum BucketStatus { UNRECOGNIZED = 0, INITIALIZED, COMPLETED, EXPIRED, DELETED };
    BucketStatus status = UNRECOGNIZED;
  };

  using CRestApiCallBase::lastHttpStatus;

  virtual dt_error sendRequest(RequestDetails& details);
  // A refusal (HTTP 4xx) means the bucket is gone: DELETED with success,
  // except the transient 408, 425 and 429, which fail with DT_FAILURE.
  virtual dt_error receiveResponse(ResponseDetails& details);

 private:
  std::string m_bucketId;  // Of the request.
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_REST_CREST_API_BUCKET_STATUS_RETRIEVE_H_
