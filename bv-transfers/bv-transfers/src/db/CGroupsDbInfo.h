#ifndef BV_TRANSFERS_DB_CGROUPS_DB_INFO_H_
#define BV_TRANSFERS_DB_CGROUPS_DB_INFO_H_

#include <vector>

#include <Poco/Data/Session.h>

#include "bv-transfers/BvTransfersExport.h"
#include "db/CGroupsDbInfoBase.h"
#include "db/DbInsertResult.h"
#include "db/DbStatementSupport.h"

namespace bv_transfers {

// The GroupsDictionary table: one row per upload group. Every operation runs
// its statement at once under the database's statement mutex; a failure is
// logged and swallowed.
class BV_TRANSFERS_EXPORT CGroupsDbInfo : public CGroupsDbInfoBase {
 public:
  struct BV_TRANSFERS_EXPORT GroupInfo : public CGroupsDbInfoBase::GroupInfo {
    bool marked = false;  // The group's queue is marked.
  };

  // Creates the table when missing. session is copied (it shares the one
  // connection); statementMutex is the database's.
  CGroupsDbInfo(const Poco::Data::Session& session,
                const DbStatementMutexPtr& statementMutex);

  // kInserted, or kFailed when the row could not be written (e.g. the group
  // id is taken).
  DbInsertResult insert(GroupInfo& info);
  // Appends every row and returns true; false when the SELECT failed (the
  // rows read before the failure stay).
  bool extractAll(std::vector<GroupInfo>& groups);
  void remove(int groupId);
  void setPaused(int groupId, bool paused);
  void setMarked(int groupId, bool marked);
  void setRetryCount(int groupId, unsigned int retryCount);

 private:
  Poco::Data::Session m_session;
  DbStatementMutexPtr m_mtx;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_DB_CGROUPS_DB_INFO_H_
