#ifndef BV_TRANSFERS_DB_CFILES_DB_INFO_H_
#define BV_TRANSFERS_DB_CFILES_DB_INFO_H_

#include <set>
#include <string>
#include <utility>
#include <vector>

#include <Poco/Data/Session.h>

#include "bv-transfers/BvTransfersExport.h"
#include "bv-transfers/CUploadManager.h"
#include "db/DbInsertResult.h"
#include "db/DbStatementSupport.h"

namespace bv_transfers {

// The FilesDictionary table: one row per file queued into an upload group.
// Every operation runs under the database's statement mutex; a failure is
// logged and swallowed.
class BV_TRANSFERS_EXPORT CFilesDbInfo {
 public:
  using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

  struct BV_TRANSFERS_EXPORT FileInfo {
    std::string fileUid;
    std::wstring fileLocalUri;  // Plain file URL or bookmark URL.
    std::string fileRemoteUri;  // Upload URL given with the file.
    HttpHeaders httpHeaders;
    int32_t parentGroupId = 0;
    std::string uploadId;  // Empty until the multi-part upload exists.
    bool completed = false;
  };

  CFilesDbInfo(const Poco::Data::Session& session,
               const DbStatementMutexPtr& statementMutex);

  // Stores desc for groupId with an empty upload id, not completed.
  // A file uid is the table's key, so a uid that is already stored is never
  // written twice: kAlreadyStored when it belongs to groupId (a restored
  // file), kUidInOtherGroup (refused, logged) when it belongs to another
  // group; kFailed when the statement failed.
  DbInsertResult insert(const CUploadManager::FileDesc& desc, int groupId);
  // Appends every row and returns true; false when the SELECT failed (the
  // rows read before the failure stay).
  bool extractAll(std::vector<FileInfo>& files);
  void remove(const std::string& fileUid);
  void remove(const std::set<std::string>& fileUids);
  void setUploadId(const std::string& fileUid, const std::string& uploadId);
  void setCompleted(const std::string& fileUid, bool completed);
  // False also when the statement failed.
  bool isFileWithIdInDb(const std::string& fileUid);

  // HttpHeaders column text: "name:value" items joined by ";". In names and
  // values "\" is written "\\" and ";" is written "\;", so any value comes
  // back; text without "\" reads as plain "A:1;B:2".
  static std::string httpHeadersToDb(const HttpHeaders& headers);
  // Splits items at unescaped ";" and each item at its first ":"; items
  // without ":" or with an empty name or value are dropped. A "\" before
  // any other character stays as it is.
  static void httpHeadersFromDb(const std::string& text, HttpHeaders& headers);

 private:
  Poco::Data::Session m_session;
  DbStatementMutexPtr m_mtx;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_DB_CFILES_DB_INFO_H_
