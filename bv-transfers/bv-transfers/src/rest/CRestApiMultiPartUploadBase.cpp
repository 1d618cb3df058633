/*
 * Shared send of the multipart operations: it builds the path from the ids and the operation name,
 * adds the upload id to the caller's body and passes both on to the token variant.
 */
#include "rest/CRestApiMultiPartUploadBase.h"

#include <json/value.h>

#include "rest/RestJson.h"

namespace bv_transfers {

void CRestApiMultiPartUploadBase::generatePath(std::string& path, RequestDetails& details,
                                               const std::string& operation) {
  // The ids are encoded but operation is appended as it stands, so callers must pass text that
  // already fits a path.
  path = "/api/v2/bucket/" + rest_json::encodeComponent(details.bucketId) + "/file/" +
         rest_json::encodeComponent(details.fileId) + "/upload/multipart/" + operation;
}

dt_error CRestApiMultiPartUploadBase::sendRequest(RequestDetails& details, Json::Value& body,
                                                  const std::string& operation) {
  std::string path;
  generatePath(path, details, operation);
  body["uploadId"] = details.uploadId.empty() ? Json::Value() : Json::Value(details.uploadId);
  return CRestApiFileDetailsBaseWToken::sendRequest(path, body, details.fileId, details.bucketId,
                                                    details.token);
}

}  // namespace bv_transfers
