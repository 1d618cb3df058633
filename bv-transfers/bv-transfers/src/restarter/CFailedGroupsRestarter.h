#ifndef BV_TRANSFERS_RESTARTER_CFAILED_GROUPS_RESTARTER_H_
#define BV_TRANSFERS_RESTARTER_CFAILED_GROUPS_RESTARTER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include <Poco/Condition.h>
#include <Poco/Mutex.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

namespace bv_transfers {

class ITransferGroup;

// Resumes failed groups automatically (an automatic resume, which keeps the
// group's retry counter) restartInterval seconds after they registered. One
// process-wide instance, made on first use and stopped when the library
// unloads; upload and download groups share it.
//
// Groups are not owned. A group leaves when it is resumed by any path,
// cancelled or destroyed (removeFailedGroup). The worker calls resumeGroup
// without m_mtx; removeFailedGroup takes a group out of the pass's due list
// too, and while its call runs waits on another thread until it returned,
// so a group being destroyed is never called.
//
// Lock order: a group's mutex, then m_mtx. REQUIRES of the groups:
// resumeGroup takes no lock that a caller of removeFailedGroup may hold
// (it only queues an engine request).
class CFailedGroupsRestarter : private Poco::Runnable {
 public:
  static const unsigned kDefaultRestartInterval = 300;  // Seconds.

  // Whole seconds since the Unix epoch.
  class IClock {
   public:
    virtual ~IClock() {}
    virtual uint64_t nowSeconds() = 0;
  };

  // The process-wide instance; made (and its thread started) on the first
  // call.
  static CFailedGroupsRestarter* getInstance();

  // An instance of its own, for tests. clock: not owned, outlives the
  // instance; null = the system clock.
  CFailedGroupsRestarter(IClock* clock, unsigned restartIntervalSeconds);
  ~CFailedGroupsRestarter() override;
  CFailedGroupsRestarter(const CFailedGroupsRestarter&) = delete;
  CFailedGroupsRestarter& operator=(const CFailedGroupsRestarter&) = delete;

  // Due now + restartInterval; a registered group gets the new due time.
  void registerFailedGroup(ITransferGroup* group);
  // Blocks while the worker resumes this group on another thread.
  void removeFailedGroup(ITransferGroup* group);
  void setGroupRestartInterval(unsigned seconds);

 private:
  void run() override;
  uint64_t now();
  // REQUIRES: m_mtx held. Due entries leave the map, in map order.
  void getGroupsToRestartBySchedule(std::set<ITransferGroup*>& due);
  // REQUIRES: m_mtx held. Seconds until the next due entry, at most
  // restartInterval (at least 1 s unless an entry is due); with neither
  // entries nor interval, "until woken".
  uint64_t getTimeToWaitForNextRestart();

  static std::unique_ptr<CFailedGroupsRestarter> m_instPtr;  // GUARDED_BY(m_instMtx)
  static Poco::FastMutex m_instMtx;

  IClock* const m_clock;  // Null: the system clock.
  Poco::Thread m_thread;
  bool m_threadStarted;  // Set by the constructor only.

  Poco::FastMutex m_mtx;
  Poco::Condition m_condition;    // Used with m_mtx: stop or a new group.
  Poco::Condition m_resumeDone;   // Used with m_mtx: an in-flight call returned.
  // GUARDED_BY(m_mtx)
  unsigned m_restartInterval;
  bool m_stopRequested;
  std::map<ITransferGroup*, uint64_t> m_failedGroups;  // Group to due time.
  std::set<ITransferGroup*> m_resuming;  // Due in this pass, not yet called.
  ITransferGroup* m_inCall;              // Being resumed, without m_mtx.
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_RESTARTER_CFAILED_GROUPS_RESTARTER_H_
