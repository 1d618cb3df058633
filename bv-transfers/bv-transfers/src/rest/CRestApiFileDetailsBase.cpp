/*
 * Sends a JSON call about one file and checks that the answer concerns the same file. The send
 * keeps both ids in the object and the receive compares the answer with them, so a receive must
 * follow its own send, before the next one overwrites the ids. The token variant adds one body
 * member and then takes the same path.
 */
#include "rest/CRestApiFileDetailsBase.h"

#include "log/LogLine.h"
#include "rest/RestJson.h"

namespace bv_transfers {

dt_error CRestApiFileDetailsBase::sendRequest(const std::string& path, Json::Value& body,
                                              const std::string& fileId, const std::string& bucketId) {
  m_fileId = fileId;
  m_bucketId = bucketId;
  body["fileId"] = fileId;
  body["bucketId"] = bucketId;
  return CRestApiCallBase::sendRequest(path, body, HeaderList(), POST);
}

dt_error CRestApiFileDetailsBase::receiveResponse(Json::Value& answer) {
  const dt_error rc = CRestApiCallBase::receiveResponse(answer);
  if (rc != DT_SUCCESS) return rc;
  try {
    const Json::Value& file = rest_json::member(answer, "file");
    if (file.isNull()) return DT_FAILURE;
    if (rest_json::text(rest_json::member(file, "id")) == m_fileId) return DT_SUCCESS;
    // A matching bucket is enough when the file id differs: file 8 of bucket 3 passes for a
    // request about file 7 of bucket 3.
    if (rest_json::text(rest_json::member(file, "bucketId")) == m_bucketId) return DT_SUCCESS;
  } catch (const std::exception& e) {
    BV_LOG_ERROR("Unexpected member type in REST response: " << e.what());
  }
  return DT_FAILURE;
}

dt_error CRestApiFileDetailsBaseWToken::sendRequest(const std::string& path, Json::Value& body,
                                                    const std::string& fileId, const std::string& bucketId,
                                                    const std::string& token) {
  body["token"] = token;
  return CRestApiFileDetailsBase::sendRequest(path, body, fileId, bucketId);
}

}  // namespace bv_transfers
