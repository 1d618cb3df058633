/*
 * Posts the abort operation of a multipart upload; the body starts empty because the base sends
 * add the upload id, file ids and token.
 */
#include "rest/CRestApiMultiPartUploadAbort.h"

#include <json/value.h>

namespace bv_transfers {

dt_error CRestApiMultiPartUploadAbort::sendRequest(CRestApiMultiPartUploadBase::RequestDetails& details) {
  Json::Value body(Json::objectValue);
  return CRestApiMultiPartUploadBase::sendRequest(details, body, "abort");
}

dt_error CRestApiMultiPartUploadAbort::receiveResponse() {
  Json::Value answer;
  return CRestApiFileDetailsBase::receiveResponse(answer);
}

}  // namespace bv_transfers
