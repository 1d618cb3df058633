#ifndef BV_TRANSFERS_REST_CREST_API_BUCKET_ADD_FILES_H_
#define BV_TRANSFERS_REST_CREST_API_BUCKET_ADD_FILES_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "rest/CRestApiAuthBase.h"

namespace bv_transfers {

// POST /api/v2/bucket/<bucket>/files: announces files and gets their
// upload URLs. Not used by the transfer engine.
class CRestApiBucketAddFiles : private CRestApiAuthBase {
 public:
  struct RequestDetails : CRestApiAuthBase::RequestDetails {
    struct FileSpec {
      std::string name;
      uint64_t size = 0;
    };
    std::string bucketId;
    std::string bucketToken;
    std::vector<FileSpec> files;
  };
  struct Response {
    struct FileSpec {
      std::string fileId;
      std::string uploadUrl;
      uint64_t expires = 0;
      std::vector<std::pair<std::string, std::string>> headers;
    };
    std::vector<FileSpec> files;
  };

  using CRestApiCallBase::lastHttpStatus;

  virtual dt_error sendRequest(RequestDetails& details);
  virtual dt_error receiveResponse(Response& response);
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_REST_CREST_API_BUCKET_ADD_FILES_H_
