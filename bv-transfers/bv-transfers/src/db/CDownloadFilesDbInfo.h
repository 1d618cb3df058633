#ifndef BV_TRANSFERS_DB_CDOWNLOAD_FILES_DB_INFO_H_
#define BV_TRANSFERS_DB_CDOWNLOAD_FILES_DB_INFO_H_

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <Poco/Data/Session.h>

#include "bv-transfers/BvTransfersExport.h"
#include "bv-transfers/CDownloadManager.h"
#include "db/DbInsertResult.h"
#include "db/DbStatementSupport.h"

namespace bv_transfers {

// The DownloadFilesDictionary table: one row per file queued into a download
// group. Every operation runs under the database's statement mutex; a failure
// is logged and swallowed.
class BV_TRANSFERS_EXPORT CDownloadFilesDbInfo {
 public:
  struct BV_TRANSFERS_EXPORT FileInfo {
    std::string fileUid;
    std::wstring filePath;  // Relative to the group's folder.
    uint64_t fileSize = 0;
    uint64_t modificationDate = 0;  // Milliseconds since the epoch.
    std::string md5digest;
    std::string url;  // No column: empty when read back.
    uint64_t urlExpires = 0;  // No column: 0 when read back.
    int32_t parentGroupId = 0;
    std::wstring tmpFileName;  // The file's temporary file while it downloads.
  };

  CDownloadFilesDbInfo(const Poco::Data::Session& session,
                       const DbStatementMutexPtr& statementMutex);

  // Stores details for groupId. A file uid is the table's key: kAlreadyStored
  // when it is stored for groupId, kUidInOtherGroup (refused, logged) when it
  // is stored for another group, kFailed when the statement failed.
  DbInsertResult insert(const CDownloadManager::FileDownloadDetails& details,
                        int groupId, const std::wstring& tmpFileName);
  // Appends every row and returns true; false when the SELECT failed (the
  // rows read before the failure stay).
  bool extractAll(std::vector<FileInfo>& files);
  void remove(const std::string& fileUid);
  void remove(const std::set<std::string>& fileUids);

 private:
  Poco::Data::Session m_session;
  DbStatementMutexPtr m_mtx;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_DB_CDOWNLOAD_FILES_DB_INFO_H_
