#ifndef BV_TRANSFERS_REST_CREST_API_BUCKET_STATUS_UPDATE_H_
#define BV_TRANSFERS_REST_CREST_API_BUCKET_STATUS_UPDATE_H_

#include <string>

#include "rest/CRestApiCallBase.h"

namespace bv_transfers {

// POST /api/v2/bucket/<bucket>/status. Not used by the transfer engine.
class CRestApiBucketStatusUpdate : private CRestApiCallBase {
 public:
  struct RequestDetails {
    enum BucketStatus { INITIALIZED = 0, UPLOADING, SYNCING, COMPLETED, EXPIRED };
    std::string bucketId;
    std::string token;
    BucketStatus status = INITIALIZED;
  };

  using CRestApiCallBase::lastHttpStatus;

  // DT_INVALID_REQUEST (nothing sent) for a status outside the table.
  virtual dt_error sendRequest(RequestDetails& details);
  virtual dt_error receiveResponse();

 private:
  std::string m_bucketId;  // Of the request.
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_REST_CREST_API_BUCKET_STATUS_UPDATE_H_
