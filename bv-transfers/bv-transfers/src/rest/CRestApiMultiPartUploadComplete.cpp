/*
 * Posts the complete operation with the number of parts; the base send adds the upload id, and the
 * receive returns only the result of the file check.
 */
#include "rest/CRestApiMultiPartUploadComplete.h"

#include <json/value.h>

namespace bv_transfers {

dt_error CRestApiMultiPartUploadComplete::sendRequest(RequestDetails& details) {
  Json::Value body(Json::objectValue);
  body["numberOfParts"] = Json::UInt(details.numberOfParts);
  return CRestApiMultiPartUploadBase::sendRequest(details, body, "complete");
}

dt_error CRestApiMultiPartUploadComplete::receiveResponse() {
  Json::Value answer;
  return CRestApiFileDetailsBase::receiveResponse(answer);
}

}  // namespace bv_transfers
