/*
 * Declares the call that completes a multipart upload, sent first and then received.
 */
#ifndef BV_TRANSFERS_REST_CREST_API_MULTI_PART_UPLOAD_COMPLETE_H_
#define BV_TRANSFERS_REST_CREST_API_MULTI_PART_UPLOAD_COMPLETE_H_

#include <cstdint>

#include "rest/CRestApiMultiPartUploadBase.h"

namespace bv_transfers {

class CRestApiMultiPartUploadComplete : private CRestApiMultiPartUploadBase {
 public:
  // Extends the base details so that one object also serves the base send, which takes the ids,
  // token and upload id from it.
  struct RequestDetails : CRestApiMultiPartUploadBase::RequestDetails {
    uint32_t numberOfParts = 0;
  };

  using CRestApiFileDetailsBase::lastHttpStatus;

  virtual dt_error sendRequest(RequestDetails& details);
  virtual dt_error receiveResponse();
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_REST_CREST_API_MULTI_PART_UPLOAD_COMPLETE_H_
