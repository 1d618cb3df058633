/*
 * Declares the call that aborts a multipart upload: send first, then receive, which checks the
 * answer against the ids kept by that send.
 */
#ifndef BV_TRANSFERS_REST_CREST_API_MULTI_PART_UPLOAD_ABORT_H_
#define BV_TRANSFERS_REST_CREST_API_MULTI_PART_UPLOAD_ABORT_H_

#include <cstdint>

#include "rest/CRestApiMultiPartUploadBase.h"

namespace bv_transfers {

class CRestApiMultiPartUploadAbort : private CRestApiMultiPartUploadBase {
 public:
  using CRestApiFileDetailsBase::lastHttpStatus;

  virtual dt_error sendRequest(CRestApiMultiPartUploadBase::RequestDetails& details);
  virtual dt_error receiveResponse();
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_REST_CREST_API_MULTI_PART_UPLOAD_ABORT_H_
