#ifndef BV_TRANSFERS_GROUPS_CGROUP_MANAGER_BASE_H_
#define BV_TRANSFERS_GROUPS_CGROUP_MANAGER_BASE_H_

#include <list>

#include <Poco/Mutex.h>
#include <Poco/SharedPtr.h>

#include "engine/ITransferGroup.h"

namespace bv_transfers {

// The registry of one manager's groups, in the order of creation. API
// threads add and find groups while the engine thread picks and removes
// them, so the list has a mutex of its own. It is the innermost lock of
// the registry's callers: nothing is called with it held except the
// groups' getId, and no group is released under it.
class CGroupManagerBase {
 public:
  typedef Poco::SharedPtr<ITransferGroup> GroupPtr;
  typedef std::list<GroupPtr> GroupList;

  CGroupManagerBase() {}
  virtual ~CGroupManagerBase();
  CGroupManagerBase(const CGroupManagerBase&) = delete;
  CGroupManagerBase& operator=(const CGroupManagerBase&) = delete;

  // The first registered group whose object is not in groups; null when
  // there is none.
  GroupPtr findGroupNotInList(const GroupList& groups);
  // The first group with this id; null when there is none.
  GroupPtr getGroupById(int id);
  // The registered group at this address; null when there is none. Does
  // not touch *group.
  GroupPtr getRegisteredGroup(const ITransferGroup* group);
  bool isGroupInList(const ITransferGroup* group);
  void removeGroup(const GroupPtr& group);
  void removeGroup(int id);
  int size();

 protected:
  // Appends a group made by the registry.
  void appendGroup(const GroupPtr& group);

 private:
  Poco::FastMutex m_mtx;
  GroupList m_groups;  // GUARDED_BY(m_mtx)
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_GROUPS_CGROUP_MANAGER_BASE_H_
