#ifndef BV_TRANSFERS_REST_CREST_API_MULTI_PART_UPLOAD_BASE_H_
#define BV_TRANSFERS_REST_CREST_API_MULTI_PART_UPLOAD_BASE_H_

#include <string>

#include "rest/CRestApiFileDetailsBase.h"

namespace bv_transfers {

// POST /api/v2/bucket/<bucket>/file/<file>/upload/multipart/<operation>.
class CRestApiMultiPartUploadBase : public CRestApiFileDetailsBaseWToken {
 public:
  struct RequestDetails {
    std::string fileId;
    std::string bucketId;
    std::string token;
    std::string uploadId;  // Empty before the initialise.
  };

  // Adds "uploadId" (null when empty) and sends.
  virtual dt_error sendRequest(RequestDetails& details, Json::Value& body, const std::string& operation);
  virtual void generatePath(std::string& path, RequestDetails& details, const std::string& operation);
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_REST_CREST_API_MULTI_PART_UPLOAD_BASE_H_
