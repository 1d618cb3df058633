/*
 * Reports the progress and status of one file: the send turns the status into its text and hands
 * path and body to the token variant of the file call, and the receive returns only the result,
 * dropping the answer.
 */
#include "rest/CRestApiFileStatusUpdate.h"

#include <json/value.h>

#include "rest/RestJson.h"

namespace bv_transfers {
namespace {
// Indexed by FileStatus, so the order must follow the enum: SYNCING is 2 and picks the third text.
const char* const kStatusTexts[] = {"INITIALIZED", "UPLOADING", "SYNCING", "COMPLETED",
                                    "CANCELLED",   "DELETED",   "EXPIRED"};
}

dt_error CRestApiFileStatusUpdate::sendRequest(RequestDetails& details) {
  // Unsigned, so a negative value becomes a large one and the single upper bound rejects it too.
  const unsigned status = static_cast<unsigned>(details.status);
  if (status >= sizeof(kStatusTexts) / sizeof(kStatusTexts[0])) return DT_INVALID_REQUEST;
  Json::Value body(Json::objectValue);
  body["progress"] = Json::UInt64(details.progress);
  body["status"] = kStatusTexts[status];
  const std::string path = "/api/v2/bucket/" + rest_json::encodeComponent(details.bucketId) + "/file/" +
                           rest_json::encodeComponent(details.fileId) + "/status";
  return CRestApiFileDetailsBaseWToken::sendRequest(path, body, details.fileId, details.bucketId,
                                                    details.token);
}

dt_error CRestApiFileStatusUpdate::receiveResponse() {
  Json::Value answer;
  return CRestApiFileDetailsBase::receiveResponse(answer);
}

}  // namespace bv_transfers
