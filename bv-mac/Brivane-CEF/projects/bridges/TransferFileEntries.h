#ifndef BRIVANE_BRIDGES_TRANSFER_FILE_ENTRIES_H_
#define BRIVANE_BRIDGES_TRANSFER_FILE_ENTRIES_H_

// The page's "files" lists and bucket parameters read into the library's
// records. An entry that cannot name a file (no uid, no local file, no
// path or no size) is refused with a reason, never filled with "" or 0;
// the reason names the key only, never a value (values may be secrets).

#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

#include "bv-transfers/CDownloadManager.h"
#include "bv-transfers/CUploadManager.h"

namespace brivane {

// "bucketId", "bucketType", "token" (strings) and "tokenExpires"
// (unsigned 64-bit) of a "createGroup" request.
struct BucketParams {
  std::string bucketId;
  std::string bucketType;
  std::string token;
  uint64_t tokenExpires = 0;
};

// Reads params into out. "bucketType" may be missing (empty), a missing
// "tokenExpires" reads as 0, and one that is not an unsigned number throws
// jsoncpp's exception. False, with why, when "bucketId" or "token" is not a
// non-empty string: no group can work without them.
bool readBucketParams(const Json::Value& params, BucketParams& out, std::string& why);

// One element of an upload "files" list: "id" and "fileURL" non-empty
// strings; "uploadDetails" absent, null or an object whose "url" is a
// string (or absent) and whose "headers" is absent, null or an object.
// Header members whose values are not strings are dropped.
bool parseUploadFileEntry(const Json::Value& entry, bv_transfers::CUploadManager::FileDesc& out,
                          std::string& why);

// One element of a download "files" list: "id" and "path" non-empty
// strings and "size" an unsigned 64-bit number. "modified" and
// "md5Digest" that cannot be read stay 0 and empty; so do a
// "downloadDetails" "url" and "expires" that cannot be read (the library
// asks for a fresh URL then), which sets notes (else empty).
bool parseDownloadFileEntry(const Json::Value& entry, bv_transfers::CDownloadManager::FileDownloadDetails& out,
                            std::string& why, std::string& notes);

}  // namespace brivane

#endif  // BRIVANE_BRIDGES_TRANSFER_FILE_ENTRIES_H_
