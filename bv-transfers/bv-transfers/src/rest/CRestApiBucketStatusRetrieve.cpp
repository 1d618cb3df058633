#include "rest/CRestApiBucketStatusRetrieve.h"

#include <json/value.h>

#include "log/LogLine.h"
#include "rest/RestJson.h"

namespace bv_transfers {
namespace {
const char kMissing[] = "Error when retrieving bucket status. Response does not contain mandatory attribute: ";

bool isTransientRefusal(int status) { return status == 408 || status == 425 || status == 429; }
}  // namespace

dt_error CRestApiBucketStatusRetrieve::sendRequest(RequestDetails& details) {
  m_bucketId = details.bucketId;
  Json::Value body;  // Sent as "null\n".
  const std::string path = "/api/v2/bucket/" + rest_json::encodeComponent(details.bucketId) +
                           "?token=" + rest_json::encodeComponent(details.token) + "&detail=false";
  return CRestApiCallBase::sendRequest(path, body, HeaderList(), GET);
}

dt_error CRestApiBucketStatusRetrieve::receiveResponse(ResponseDetails& details) {
  Json::Value answer;
  const dt_error rc = CRestApiCallBase::receiveResponse(answer);
  if (rc == DT_REQUEST_REFUSED) {
    // Throttled or timed out is not gone: let the caller try again later.
    if (isTransientRefusal(lastHttpStatus())) return DT_FAILURE;
    details.status = ResponseDetails::DELETED;
    return DT_SUCCESS;
  }
  if (rc != DT_SUCCESS) return rc;
  try {
    const Json::Value& bucket = rest_json::member(answer, "bucket");
    if (bucket.isNull()) {
      BV_LOG_ERROR(kMissing << "bucket");
      return DT_FAILURE;
    }
    if (rest_json::text(rest_json::member(bucket, "id")) != m_bucketId) {
      BV_LOG_ERROR(kMissing << "id");
      return DT_FAILURE;
    }
    const Json::Value& status = rest_json::member(bucket, "status");
    if (bucket.isMember("status") && status.isNull()) {
      BV_LOG_ERROR(kMissing << "status");
      return DT_FAILURE;
    }
    const std::string text = rest_json::text(status);
    if (text == "INITIALIZED") {
      details.status = ResponseDetails::INITIALIZED;
    } else if (text == "COMPLETED") {
      details.status = ResponseDetails::COMPLETED;
    } else if (text == "EXPIRED") {
      details.status = ResponseDetails::EXPIRED;
    } else if (text == "DELETED") {
      details.status = ResponseDetails::DELETED;
    } else {
      details.status = ResponseDetails::UNRECOGNIZED;
      BV_LOG_WARNING("Unrecognized bucket status: " << text);
    }
    return DT_SUCCESS;
  } catch (const std::exception& e) {
    BV_LOG_ERROR("Unexpected member type in REST response: " << e.what());
    return DT_FAILURE;
  }
}

}  // namespace bv_transfers
