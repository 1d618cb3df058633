#ifndef BV_TRANSFERS_DB_DB_TRANSFER_RECORDS_H_
#define BV_TRANSFERS_DB_DB_TRANSFER_RECORDS_H_

// The application's descriptions of a file to upload and of a file to
// download, as the file tables take them.
//
// Stand-ins with the fields, in order, of CUploadManager::FileDesc and
// CDownloadManager::FileDownloadDetails until those public headers are on
// this branch; then replace both structs by
//   using UploadFileDesc = CUploadManager::FileDesc;
//   using DownloadFileDetails = CDownloadManager::FileDownloadDetails;
// and nothing else in db/ changes.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace bv_transfers {
namespace db_records {

struct UploadFileDesc {
  std::string uid;
  std::wstring fileUrl;
  std::string uploadUrl;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct DownloadFileDetails {
  std::string fileId;
  std::wstring path;
  uint64_t size = 0;
  uint64_t modified = 0;
  std::string md5Digest;
  std::string url;
  uint64_t expires = 0;
};

}  // namespace db_records
}  // namespace bv_transfers

#endif  // BV_TRANSFERS_DB_DB_TRANSFER_RECORDS_H_
