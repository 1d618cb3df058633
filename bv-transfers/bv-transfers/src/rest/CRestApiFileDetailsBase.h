#ifndef BV_TRANSFERS_REST_CREST_API_FILE_DETAILS_BASE_H_
#define BV_TRANSFERS_REST_CREST_API_FILE_DETAILS_BASE_H_

#include <string>

#include "rest/CRestApiCallBase.h"

namespace bv_transfers {

// A call about one file of a bucket; its answer must name that file (or
// at least that bucket) in "file".
class CRestApiFileDetailsBase : private CRestApiCallBase {
 public:
  using CRestApiCallBase::lastHttpStatus;

  // The base receive, then the file check: "file"."id" equal to the
  // request's file id, else "file"."bucketId" equal to its bucket id.
  dt_error receiveResponse(Json::Value& answer) override;
  // Puts "bucketId" and "fileId" into body and POSTs it.
  virtual dt_error sendRequest(const std::string& path, Json::Value& body, const std::string& fileId,
                               const std::string& bucketId);

 private:
  std::string m_fileId;    // Of the last request.
  std::string m_bucketId;  // Of the last request.
};

// Adds the bucket token to the body.
class CRestApiFileDetailsBaseWToken : public CRestApiFileDetailsBase {
 public:
  virtual dt_error sendRequest(const std::string& path, Json::Value& body, const std::string& fileId,
                               const std::string& bucketId, const std::string& token);
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_REST_CREST_API_FILE_DETAILS_BASE_H_
