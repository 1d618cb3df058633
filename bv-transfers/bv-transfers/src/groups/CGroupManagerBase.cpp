#include "groups/CGroupManagerBase.h"

namespace bv_transfers {

CGroupManagerBase::~CGroupManagerBase() {
  GroupList groups;
  {
    Poco::FastMutex::ScopedLock lock(m_mtx);
    groups.swap(m_groups);
  }
}

CGroupManagerBase::GroupPtr CGroupManagerBase::findGroupNotInList(const GroupList& groups) {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  for (GroupPtr g : m_groups) {
    bool found = false;
    for (GroupPtr other : groups) {
      if (other.get() == g.get()) {
        found = true;
        break;
      }
    }
    if (!found) return g;
  }
  return GroupPtr();
}

CGroupManagerBase::GroupPtr CGroupManagerBase::getGroupById(int id) {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  for (GroupPtr g : m_groups)
    if (g->getId() == id) return g;
  return GroupPtr();
}

CGroupManagerBase::GroupPtr CGroupManagerBase::getRegisteredGroup(const ITransferGroup* group) {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  for (GroupPtr g : m_groups)
    if (g.get() == group) return g;
  return GroupPtr();
}

bool CGroupManagerBase::isGroupInList(const ITransferGroup* group) {
  return !getRegisteredGroup(group).isNull();
}

void CGroupManagerBase::removeGroup(const GroupPtr& group) {
  GroupPtr released;  // Dropped after the lock: the group may go with it.
  Poco::FastMutex::ScopedLock lock(m_mtx);
  for (auto it = m_groups.begin(); it != m_groups.end(); ++it) {
    if (it->get() == group.get()) {
      released = *it;
      m_groups.erase(it);
      break;
    }
  }
}

void CGroupManagerBase::removeGroup(int id) {
  GroupPtr released;
  Poco::FastMutex::ScopedLock lock(m_mtx);
  for (auto it = m_groups.begin(); it != m_groups.end(); ++it) {
    if ((*it)->getId() == id) {
      released = *it;
      m_groups.erase(it);
      break;
    }
  }
}

int CGroupManagerBase::size() {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  return static_cast<int>(m_groups.size());
}

void CGroupManagerBase::appendGroup(const GroupPtr& group) {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  m_groups.push_back(group);
}

}  // namespace bv_transfers
