#include "rest/CRestApiBucketAddFiles.h"

#include <json/value.h>

#include "log/LogLine.h"
#include "rest/RestJson.h"

namespace bv_transfers {

dt_error CRestApiBucketAddFiles::sendRequest(RequestDetails& details) {
  Json::Value body(Json::objectValue);
  body["bucketId"] = details.bucketId;
  body["cloneFiles"] = Json::Value(Json::arrayValue);
  body["token"] = details.bucketToken;
  body["uploader"] = "DESKTOP";
  if (!details.files.empty()) {
    Json::Value files(Json::arrayValue);
    for (const auto& spec : details.files) {
      Json::Value f(Json::objectValue);
      f["created"] = "2008-08-01T02:00:00.000Z";
      f["modified"] = "2008-08-01T02:00:00.000Z";
      f["name"] = spec.name;
      f["path"] = Json::Value();
      f["size"] = Json::UInt64(spec.size);
      files.append(f);
    }
    body["files"] = files;
  }
  return CRestApiAuthBase::sendRequest("/api/v2/bucket/" + rest_json::encodeComponent(details.bucketId) + "/files",
                                       body, details);
}

dt_error CRestApiBucketAddFiles::receiveResponse(Response& response) {
  Json::Value answer;
  const dt_error rc = CRestApiCallBase::receiveResponse(answer);
  if (rc != DT_SUCCESS) return rc;
  try {
    Response parsed = response;
    const Json::Value& files = rest_json::member(answer, "files");
    if (!files.isNull() && !files.isArray()) throw rest_json::WrongTypeException("files is not an array");
    for (Json::ArrayIndex i = 0; !files.isNull() && i < files.size(); ++i) {
      const Json::Value& element = files[i];
      const Json::Value& put = rest_json::member(rest_json::member(element, "uploadDetails"), "put");
      Response::FileSpec spec;
      spec.fileId = rest_json::text(rest_json::member(rest_json::member(element, "file"), "id"));
      spec.uploadUrl = rest_json::text(rest_json::member(put, "url"));
      spec.expires = rest_json::unsigned64(rest_json::member(put, "expires"));
      spec.headers = rest_json::headerPairs(rest_json::member(put, "headers"));
      parsed.files.push_back(spec);
    }
    response = parsed;
    return DT_SUCCESS;
  } catch (const std::exception& e) {
    BV_LOG_ERROR("Unexpected member type in REST response: " << e.what());
    return DT_FAILURE;
  }
}

}  // namespace bv_transfers
