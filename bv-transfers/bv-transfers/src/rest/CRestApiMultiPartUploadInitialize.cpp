/*
 * Starts a multipart upload: the send describes the file and its parts, and the receive brings
 * back an upload id with a URL, expiry, headers and number for each part. The receive runs the
 * file check first, then parses into a local response, which reaches the caller only when the
 * whole answer holds.
 */
#include "rest/CRestApiMultiPartUploadInitialize.h"

#include <json/value.h>

#include "log/LogLine.h"
#include "rest/RestJson.h"

namespace bv_transfers {
namespace {
Json::Value textOrNull(const std::string& text) { return text.empty() ? Json::Value() : Json::Value(text); }
}  // namespace

dt_error CRestApiMultiPartUploadInitialize::sendRequest(RequestDetails& details) {
  Json::Value body(Json::objectValue);
  body["md5Digest"] = textOrNull(details.md5Digest);
  body["size"] = Json::UInt64(details.size);
  body["uploader"] = "DESKTOP";
  // An empty list goes out as null, not as an empty array.
  if (details.parts.empty()) {
    body["parts"] = Json::Value();
  } else {
    Json::Value parts(Json::arrayValue);
    for (const auto& part : details.parts) {
      Json::Value p(Json::objectValue);
      p["md5Digest"] = textOrNull(part.md5Digest);
      p["number"] = Json::UInt(part.number);
      p["size"] = Json::UInt64(part.size);
      parts.append(p);
    }
    body["parts"] = parts;
  }
  return CRestApiMultiPartUploadBase::sendRequest(details, body, "initialize");
}

dt_error CRestApiMultiPartUploadInitialize::receiveResponse(Response& response) {
  Json::Value answer;
  const dt_error rc = CRestApiFileDetailsBase::receiveResponse(answer);
  if (rc != DT_SUCCESS) return rc;
  try {
    const Json::Value& uploadId = rest_json::member(answer, "uploadId");
    if (uploadId.isNull()) return DT_FAILURE;
    const Json::Value& details = rest_json::member(answer, "partUploadDetails");
    if (details.isNull()) return DT_FAILURE;
    // Caught by the handler below, so it is logged and ends as DT_FAILURE.
    if (!details.isArray()) throw rest_json::WrongTypeException("partUploadDetails is not an array");

    Response parsed;
    parsed.uploadId = rest_json::text(uploadId);
    parsed.parts.resize(details.size());
    // Slot number - 1 is set once that part has been met. As n distinct numbers within 1..n leave
    // no gap, no check is needed after the loop: 1, 3, 3 fails at the second 3, and 1, 2, 4 fails
    // at the 4.
    std::vector<bool> seen(details.size(), false);
    for (Json::ArrayIndex i = 0; i < details.size(); ++i) {
      const Json::Value& element = details[i];
      // Parts keep the order of the answer, so parts[0] may hold number 2; go by number, not by
      // index.
      Response::Part& part = parsed.parts[i];
      part.url = rest_json::text(rest_json::member(element, "url"));
      part.expires = rest_json::unsigned64(rest_json::member(element, "expires"));
      part.number = rest_json::signed32(rest_json::member(element, "number"));
      part.headers = rest_json::headerPairs(rest_json::member(element, "headers"));
      // Parts are uploaded by number: each of 1..n exactly once.
      if (part.number < 1 || static_cast<size_t>(part.number) > seen.size() || seen[part.number - 1]) {
        BV_LOG_ERROR("Multi-part initialise answer numbers its parts wrongly: " << part.number);
        return DT_FAILURE;
      }
      seen[part.number - 1] = true;
    }
    response = parsed;
    return DT_SUCCESS;
  } catch (const std::exception& e) {
    BV_LOG_ERROR("Unexpected member type in REST response: " << e.what());
    return DT_FAILURE;
  }
}

}  // namespace bv_transfers
