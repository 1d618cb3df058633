/*
 * Keeps a locked list of groups and a counter for their ids, and rebuilds stored groups at
 * start-up through the subclass's factories and hooks. The mutex is held for short spans only, to
 * reserve an id, append, search or copy the list, and calls into groups and factories happen
 * outside them. It is not recursive, and both engineCallback and snapshot take it, so calling
 * either with it held would deadlock. Where the list gives up groups, the local that receives them
 * is declared before the lock and is therefore destroyed after it.
 */
#include "groups/CGroupManagerBase.h"

#include <algorithm>

#include "bv-transfers/CSingleton.h"
#include "db/CDatabaseDumpAnalyzer.h"

namespace bv_transfers {

CGroupManagerBase::CGroupManagerBase() : m_nextGroupId(0), m_engine(nullptr) {}

CGroupManagerBase::~CGroupManagerBase() {
  Entries groups;  // Released after the lock.
  Poco::FastMutex::ScopedLock lock(m_mtx);
  groups.swap(m_groups);
}

void CGroupManagerBase::setTransferEngineCallback(ITransferEngineCallback* engine) {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  m_engine = engine;
}

ITransferEngineCallback* CGroupManagerBase::engineCallback() {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  return m_engine;
}

int CGroupManagerBase::createGroup(GroupInitParams& params) {
  int id = 0;
  {
    Poco::FastMutex::ScopedLock lock(m_mtx);
    // Reserved before the group is built, because the factory needs the id and must run unlocked;
    // callers at the same time get different ids.
    id = m_nextGroupId++;
  }
  params.groupId = id;
  params.newGroup = true;
  GroupPtr group(onGroupCreate(params));
  Poco::FastMutex::ScopedLock lock(m_mtx);
  // With id 4 the counter stands at 5 and goes back to 4. If another caller has moved it to 6, the
  // 4 stays a gap, since going back would hand out 5 twice.
  if (group.isNull()) {
    // Handed back unless another caller took a later one meanwhile.
    if (m_nextGroupId == id + 1) m_nextGroupId = id;
    return -1;
  }
  // Appended under a second lock, so groups made by two threads at once may be listed in another
  // order than their ids.
  m_groups.push_back(Entry{id, group});
  return id;
}

void CGroupManagerBase::createGroupsFromDbInfo(void* callback,
                                               unsigned long long minMultipartSize,
                                               bool verifyTransfers) {
  CDatabaseDumpAnalyzer* analyzer = CSingleton<CDatabaseDumpAnalyzer>::getInstance();
  if (!analyzer) return;
  std::vector<GroupInfoPtr> rows;
  getGroupInfos(*analyzer, rows);
  if (rows.empty()) return;
  // Every stored id is taken before the first group shows in the list: a
  // group made meanwhile, and a broken row's id, are never handed out twice.
  int32_t highest = rows.front()->groupId;
  for (GroupInfoPtr& row : rows) highest = std::max(highest, row->groupId);
  {
    Poco::FastMutex::ScopedLock lock(m_mtx);
    // In a fresh registry, stored ids 2 and 7 move the counter from 0 to 8.
    m_nextGroupId = std::max(m_nextGroupId, highest) + 1;
  }
  for (GroupInfoPtr& row : rows) {
    GroupPtr group(onGroupCreate(*row, callback, minMultipartSize, verifyTransfers));
    // A row that cannot be rebuilt is skipped and the others still go through.
    if (group.isNull()) continue;
    appendGroup(group);
    if (row->paused) group->pauseGroup();
    group->setRetryCounter(row->retryCount, false);
    group->loadInfoFromDb();
    // An expired group is cancelled and gets no onGroupRestored call; this loop leaves it in the
    // list.
    if (group->isExpired()) {
      group->cancelGroup();
      continue;
    }
    onGroupRestored(*row, group);
  }
}

int CGroupManagerBase::findGroupByBucketId(const std::string& bucketId) {
  for (GroupPtr& g : snapshot()) {
    std::string id;
    g->getBucketId(id);
    if (id == bucketId) return g->getId();
  }
  return -1;
}

// The returned handle shares ownership, so the group stays alive for the caller even if it is
// removed from the list right after.
CGroupManagerBase::GroupPtr CGroupManagerBase::getGroupById(int id) {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  for (Entry& e : m_groups)
    if (e.id == id) return e.group;
  return GroupPtr();
}

// Compares addresses only. With A, B and C listed and A and C in groups, the answer is B; an empty
// groups gives the first entry.
CGroupManagerBase::GroupPtr CGroupManagerBase::findGroupNotInList(const GroupList& groups) {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  for (Entry& e : m_groups) {
    bool found = false;
    for (const GroupPtr& other : groups) {
      if (other.get() == e.group.get()) {
        found = true;
        break;
      }
    }
    if (!found) return e.group;
  }
  return GroupPtr();
}

CGroupManagerBase::GroupPtr CGroupManagerBase::getRegisteredGroup(const ITransferGroup* group) {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  for (Entry& e : m_groups)
    if (e.group.get() == group) return e.group;
  return GroupPtr();
}

// The answer can be outdated on return, since another thread may remove the group. A caller that
// goes on to use the group needs the handle from getRegisteredGroup instead.
bool CGroupManagerBase::isGroupInList(const ITransferGroup* group) {
  return !getRegisteredGroup(group).isNull();
}

void CGroupManagerBase::removeGroup(const GroupPtr& group) {
  GroupPtr released;  // Dropped after the lock: the group may go with it.
  Poco::FastMutex::ScopedLock lock(m_mtx);
  for (auto it = m_groups.begin(); it != m_groups.end(); ++it) {
    if (it->group.get() == group.get()) {
      released = it->group;
      m_groups.erase(it);
      break;
    }
  }
}

void CGroupManagerBase::removeGroup(int id) {
  GroupPtr released;
  Poco::FastMutex::ScopedLock lock(m_mtx);
  for (auto it = m_groups.begin(); it != m_groups.end(); ++it) {
    if (it->id == id) {
      // Takes a reference of its own, so that erase cannot destroy the group while m_mtx is held.
      released = it->group;
      m_groups.erase(it);
      break;
    }
  }
}

// A group added after the snapshot was taken is not reached and keeps the callback it was made
// with.
void CGroupManagerBase::passCallbackToGroups(void* callback) {
  for (GroupPtr& g : snapshot()) g->setCallback(callback);
}

CGroupManagerBase::GroupList CGroupManagerBase::snapshot() {
  GroupList out;
  Poco::FastMutex::ScopedLock lock(m_mtx);
  for (Entry& e : m_groups) out.push_back(e.group);
  return out;
}

int CGroupManagerBase::size() {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  return static_cast<int>(m_groups.size());
}

// Reserves nothing: another thread may take this id before the caller acts on it.
int CGroupManagerBase::nextGroupId() {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  return m_nextGroupId;
}

void CGroupManagerBase::appendGroup(const GroupPtr& group) {
  if (group.isNull()) return;
  // Read before the lock because it calls into the group; getGroupById later compares the stored
  // copy.
  const int id = GroupPtr(group)->getId();
  Poco::FastMutex::ScopedLock lock(m_mtx);
  m_groups.push_back(Entry{id, group});
}

}  // namespace bv_transfers
