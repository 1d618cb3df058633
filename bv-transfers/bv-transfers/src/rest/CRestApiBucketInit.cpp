#include "rest/CRestApiBucketInit.h"

#include <json/value.h>

#include "log/LogLine.h"
#include "rest/RestJson.h"

namespace bv_transfers {

dt_error CRestApiBucketInit::sendRequest(CRestApiAuthBase::RequestDetails& details) {
  Json::Value body(Json::objectValue);
  body["body"] = Json::Value();
  body["cloneFiles"] = Json::Value(Json::arrayValue);
  body["files"] = Json::Value(Json::arrayValue);
  body["password"] = Json::Value();
  body["previewsEnabled"] = true;
  body["recipients"] = Json::Value(Json::arrayValue);
  body["summary"] = "Test";
  body["type"] = "message";
  body["uploader"] = "DESKTOP";
  body["viewMode"] = Json::Value();
  return CRestApiAuthBase::sendRequest("/api/v2/bucket/message", body, details);
}

dt_error CRestApiBucketInit::receiveResponse(Response& response) {
  Json::Value answer;
  const dt_error rc = CRestApiCallBase::receiveResponse(answer);
  if (rc != DT_SUCCESS) return rc;
  try {
    Response parsed = response;
    if (rest_json::has(answer, "token")) parsed.token = rest_json::text(answer["token"]);
    if (rest_json::has(answer, "tokenExpires")) parsed.tokenExpiry = rest_json::unsigned64(answer["tokenExpires"]);
    if (rest_json::has(answer, "bucketId")) parsed.bucketId = rest_json::text(answer["bucketId"]);
    response = parsed;
    return DT_SUCCESS;
  } catch (const std::exception& e) {
    BV_LOG_ERROR("Unexpected member type in REST response: " << e.what());
    return DT_FAILURE;
  }
}

}  // namespace bv_transfers
