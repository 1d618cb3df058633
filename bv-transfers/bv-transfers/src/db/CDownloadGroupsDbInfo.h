#ifndef BV_TRANSFERS_DB_CDOWNLOAD_GROUPS_DB_INFO_H_
#define BV_TRANSFERS_DB_CDOWNLOAD_GROUPS_DB_INFO_H_

#include <string>
#include <vector>

#include <Poco/Data/Session.h>

#include "bv-transfers/BvTransfersExport.h"
#include "db/CGroupsDbInfoBase.h"
#include "db/DbInsertResult.h"
#include "db/DbStatementSupport.h"

namespace bv_transfers {

// The DownloadGroupsDictionary table: one row per download group. Every
// operation runs under the database's statement mutex; a failure is logged
// and swallowed.
class BV_TRANSFERS_EXPORT CDownloadGroupsDbInfo : public CGroupsDbInfoBase {
 public:
  struct BV_TRANSFERS_EXPORT GroupInfo : public CGroupsDbInfoBase::GroupInfo {
    std::wstring downloadPath;  // The local folder the group downloads into.
  };

  CDownloadGroupsDbInfo(const Poco::Data::Session& session,
                        const DbStatementMutexPtr& statementMutex);

  // kInserted, or kFailed when the row could not be written.
  DbInsertResult insert(GroupInfo& info);
  // Appends every row and returns true; false when the SELECT failed (the
  // rows read before the failure stay).
  bool extractAll(std::vector<GroupInfo>& groups);
  void remove(int groupId);
  void setPaused(int groupId, bool paused);
  void setRetryCount(int groupId, unsigned int retryCount);

 private:
  Poco::Data::Session m_session;
  DbStatementMutexPtr m_mtx;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_DB_CDOWNLOAD_GROUPS_DB_INFO_H_
