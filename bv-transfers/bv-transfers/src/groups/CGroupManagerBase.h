#ifndef BV_TRANSFERS_GROUPS_CGROUP_MANAGER_BASE_H_
#define BV_TRANSFERS_GROUPS_CGROUP_MANAGER_BASE_H_

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include <Poco/Mutex.h>
#include <Poco/SharedPtr.h>

#include "db/CGroupsDbInfoBase.h"
#include "engine/ITransferGroup.h"
#include "groups/GroupInitParams.h"

namespace bv_transfers {

class CDatabaseDumpAnalyzer;
class ITransferEngineCallback;

// The registry of one manager's groups, in the order of creation (restored
// groups first, in the order of their stored rows). It hands out group ids
// (never reused within a run), makes new groups, rebuilds the stored ones
// at start-up and lets the engine pick the next group to serve.
//
// Threads: API threads add and find groups while the engine thread picks
// and removes them, so the list has a mutex of its own, m_mtx. Nothing is
// called with it held: each entry keeps its group's id, lookups that need
// more than the id work on a snapshot of the list, and no group is built
// or released under it. It is therefore innermost for every caller.
class CGroupManagerBase {
 public:
  typedef Poco::SharedPtr<ITransferGroup> GroupPtr;
  typedef std::list<GroupPtr> GroupList;
  typedef Poco::SharedPtr<CGroupsDbInfoBase::GroupInfo> GroupInfoPtr;

  CGroupManagerBase();
  virtual ~CGroupManagerBase();
  CGroupManagerBase(const CGroupManagerBase&) = delete;
  CGroupManagerBase& operator=(const CGroupManagerBase&) = delete;

  // engine: not owned; given right after the manager made it.
  void setTransferEngineCallback(ITransferEngineCallback* engine);

  // Gives params the next id (and newGroup true) and makes the group; the
  // id, or -1 when no group could be made (the id is then not used up).
  int createGroup(GroupInitParams& params);
  // Start-up: rebuilds the groups of the stored rows. The next id becomes
  // one above the highest stored id before any of them is rebuilt (also
  // when that row cannot be), so that no stored id is handed out again.
  void createGroupsFromDbInfo(void* callback, unsigned long long minMultipartSize,
                              bool verifyTransfers);

  // The id of the oldest group of that bucket; -1 when there is none.
  int findGroupByBucketId(const std::string& bucketId);
  // The first group with this id; null when there is none.
  GroupPtr getGroupById(int id);
  // The first registered group whose object is not in groups; null when
  // there is none.
  GroupPtr findGroupNotInList(const GroupList& groups);
  // The registered group at this address; null when there is none. Does
  // not touch *group.
  GroupPtr getRegisteredGroup(const ITransferGroup* group);
  bool isGroupInList(const ITransferGroup* group);
  void removeGroup(const GroupPtr& group);
  void removeGroup(int id);
  // setCallback on every group, in list order.
  void passCallbackToGroups(void* callback);
  // The groups in list order, for iteration without the registry's lock.
  GroupList snapshot();
  int size();
  int nextGroupId();

 protected:
  // Factories; return null when the group cannot be made (logged there).
  virtual ITransferGroup* onGroupCreate(GroupInitParams& params) = 0;
  virtual ITransferGroup* onGroupCreate(CGroupsDbInfoBase::GroupInfo& row, void* callback,
                                        unsigned long long minMultipartSize,
                                        bool verifyTransfers) = 0;
  // A rebuilt group that holds its files and was not cancelled; it is in
  // the list already. Called without m_mtx.
  virtual void onGroupRestored(CGroupsDbInfoBase::GroupInfo& /*row*/, const GroupPtr& /*group*/) {}
  // Appends the stored group rows of this direction.
  virtual void getGroupInfos(CDatabaseDumpAnalyzer& analyzer,
                             std::vector<GroupInfoPtr>& rows) = 0;

  // Appends a group made by the registry (or a test).
  void appendGroup(const GroupPtr& group);

  ITransferEngineCallback* engineCallback();

 private:
  struct Entry {
    int id;  // The group's, read once when it was added.
    GroupPtr group;
  };
  typedef std::list<Entry> Entries;

  Poco::FastMutex m_mtx;
  Entries m_groups;                 // GUARDED_BY(m_mtx)
  int32_t m_nextGroupId;            // GUARDED_BY(m_mtx)
  ITransferEngineCallback* m_engine;  // GUARDED_BY(m_mtx). Not owned.
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_GROUPS_CGROUP_MANAGER_BASE_H_
