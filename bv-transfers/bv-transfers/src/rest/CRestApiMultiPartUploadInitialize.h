#ifndef BV_TRANSFERS_REST_CREST_API_MULTI_PART_UPLOAD_INITIALIZE_H_
#define BV_TRANSFERS_REST_CREST_API_MULTI_PART_UPLOAD_INITIALIZE_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "rest/CRestApiMultiPartUploadBase.h"

namespace bv_transfers {

class CRestApiMultiPartUploadInitialize : private CRestApiMultiPartUploadBase {
 public:
  struct RequestDetails : CRestApiMultiPartUploadBase::RequestDetails {
    struct Part {
      uint32_t number = 0;
      uint64_t size = 0;
      std::string md5Digest;  // Hex; may be empty.
    };
    std::string md5Digest;  // Of the whole file; may be empty.
    uint64_t size = 0;
    std::vector<Part> parts;
  };
  struct Response {
    struct Part {
      std::string url;
      uint64_t expires = 0;
      std::vector<std::pair<std::string, std::string>> headers;
      int32_t number = 0;
    };
    std::string uploadId;
    std::vector<Part> parts;
  };

  using CRestApiFileDetailsBase::lastHttpStatus;

  virtual dt_error sendRequest(RequestDetails& details);
  // The file check, then "uploadId" and "partUploadDetails"; the parts
  // must be numbered exactly 1..n.
  virtual dt_error receiveResponse(Response& response);
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_REST_CREST_API_MULTI_PART_UPLOAD_INITIALIZE_H_
