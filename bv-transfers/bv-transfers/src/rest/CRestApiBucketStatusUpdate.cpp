#include "rest/CRestApiBucketStatusUpdate.h"

#include <json/value.h>

#include "log/LogLine.h"
#include "rest/RestJson.h"

namespace bv_transfers {
namespace {
const char* const kStatusTexts[] = {"INITIALIZED", "UPLOADING", "SYNCING", "COMPLETED", "EXPIRED"};
}

dt_error CRestApiBucketStatusUpdate::sendRequest(RequestDetails& details) {
  const unsigned status = static_cast<unsigned>(details.status);
  if (status >= sizeof(kStatusTexts) / sizeof(kStatusTexts[0])) return DT_INVALID_REQUEST;
  m_bucketId = details.bucketId;
  Json::Value body(Json::objectValue);
  body["bucketId"] = details.bucketId;
  body["status"] = kStatusTexts[status];
  body["token"] = details.token;
  return CRestApiCallBase::sendRequest("/api/v2/bucket/" + rest_json::encodeComponent(details.bucketId) + "/status",
                                       body, HeaderList(), POST);
}

dt_error CRestApiBucketStatusUpdate::receiveResponse() {
  Json::Value answer;
  const dt_error rc = CRestApiCallBase::receiveResponse(answer);
  if (rc != DT_SUCCESS) return rc;
  try {
    const Json::Value& bucket = rest_json::member(answer, "bucket");
    if (bucket.isNull()) return DT_FAILURE;
    return rest_json::text(rest_json::member(bucket, "id")) == m_bucketId ? DT_SUCCESS : DT_FAILURE;
  } catch (const std::exception& e) {
    BV_LOG_ERROR("Unexpected member type in REST response: " << e.what());
    return DT_FAILURE;
  }
}

}  // namespace bv_transfers
