#ifndef BV_TRANSFERS_REST_CREST_API_FILE_STATUS_UPDATE_H_
#define BV_TRANSFERS_REST_CREST_API_FILE_STATUS_UPDATE_H_

#include <cstdint>
#include <string>

#include "rest/CRestApiFileDetailsBase.h"

namespace bv_transfers {

// POST /api/v2/bucket/<bucket>/file/<file>/status: progress and status of
// one file.
class CRestApiFileStatusUpdate : private CRestApiFileDetailsBaseWToken {
 public:
  struct RequestDetails {
    enum FileStatus { INITIALIZED = 0, UPLOADING, SYNCING, COMPLETED, CANCELLED, DELETED, EXPIRED };
    std::string fileId;
    std::string bucketId;
    std::string token;
    uint64_t progress = 0;  // Bytes.
    FileStatus status = INITIALIZED;
  };

  using CRestApiFileDetailsBase::lastHttpStatus;

  // DT_INVALID_REQUEST (nothing sent) for a status outside the table.
  virtual dt_error sendRequest(RequestDetails& details);
  virtual dt_error receiveResponse();
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_REST_CREST_API_FILE_STATUS_UPDATE_H_
