#include "restarter/CFailedGroupsRestarter.h"

#include <algorithm>
#include <exception>

#include <Poco/Timestamp.h>

#include "engine/ITransferGroup.h"
#include "log/LogLine.h"

namespace bv_transfers {

const unsigned CFailedGroupsRestarter::kDefaultRestartInterval;

namespace {
const uint64_t kWaitUntilWoken = ~uint64_t(0);
const uint64_t kLongestWait = 86400;  // Seconds; then the schedule is looked at again.
}  // namespace
std::unique_ptr<CFailedGroupsRestarter> CFailedGroupsRestarter::m_instPtr;
Poco::FastMutex CFailedGroupsRestarter::m_instMtx;

CFailedGroupsRestarter* CFailedGroupsRestarter::getInstance() {
  Poco::FastMutex::ScopedLock lock(m_instMtx);
  if (!m_instPtr) m_instPtr.reset(new CFailedGroupsRestarter(nullptr, kDefaultRestartInterval));
  return m_instPtr.get();
}

CFailedGroupsRestarter::CFailedGroupsRestarter(IClock* clock, unsigned restartIntervalSeconds)
    : m_clock(clock),
      m_threadStarted(false),
      m_restartInterval(restartIntervalSeconds),
      m_stopRequested(false),
      m_inCall(nullptr) {
  BV_LOG_INFO("Starting worker thread of group restarter");
  try {
    m_thread.start(*this);
    m_threadStarted = true;
  } catch (const std::exception& e) {
    BV_LOG_ERROR("Failed to start thread of group restarter, failed group restart "
                 "functionality will not work. Exception: "
                 << e.what());
  }
}

CFailedGroupsRestarter::~CFailedGroupsRestarter() {
  {
    // Under the mutex, so that a worker about to wait cannot miss it.
    Poco::FastMutex::ScopedLock lock(m_mtx);
    m_stopRequested = true;
    m_condition.broadcast();
  }
  if (!m_threadStarted) return;
  try {
    m_thread.join();
  } catch (const std::exception& e) {
    BV_LOG_ERROR("Failed to destroy thread of group restarter. Exception: " << e.what());
  }
}

uint64_t CFailedGroupsRestarter::now() {
  if (m_clock) return m_clock->nowSeconds();
  return static_cast<uint64_t>(Poco::Timestamp().epochMicroseconds() / 1000000);
}

void CFailedGroupsRestarter::registerFailedGroup(ITransferGroup* group) {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  const uint64_t due = now() + m_restartInterval;
  m_failedGroups[group] = due;
  BV_LOG_INFO("Registering failed group in group restarter... Group should be resumed at: "
              << due);
  // The worker may be in a long wait; it recomputes it.
  m_condition.broadcast();
}

void CFailedGroupsRestarter::removeFailedGroup(ITransferGroup* group) {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  m_failedGroups.erase(group);
  // Not called yet in this pass: it will not be.
  m_resuming.erase(group);
  // The worker itself may remove a group from inside its call.
  if (Poco::Thread::current() == &m_thread) return;
  // Being called: wait for the return.
  while (m_inCall == group) m_resumeDone.wait(m_mtx);
}

void CFailedGroupsRestarter::setGroupRestartInterval(unsigned seconds) {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  m_restartInterval = seconds;
  m_condition.broadcast();
}

void CFailedGroupsRestarter::getGroupsToRestartBySchedule(std::set<ITransferGroup*>& due) {
  const uint64_t t = now();
  for (auto it = m_failedGroups.begin(); it != m_failedGroups.end();) {
    if (it->second <= t) {
      BV_LOG_INFO("Group restarter: obtained group to restart");
      due.insert(it->first);
      it = m_failedGroups.erase(it);
    } else {
      ++it;
    }
  }
}

uint64_t CFailedGroupsRestarter::getTimeToWaitForNextRestart() {
  const uint64_t t = now();
  // Nothing registered and no interval: only a registration ends the wait.
  if (m_failedGroups.empty() && m_restartInterval == 0) return kWaitUntilWoken;
  // At least a second: with no interval, an entry due later (the clock
  // stepped back) must not keep the worker looping with m_mtx held.
  uint64_t result = std::max<uint64_t>(m_restartInterval, 1);
  // An entry already past its due time ends the wait at once.
  for (const auto& entry : m_failedGroups)
    result = std::min<uint64_t>(result, entry.second > t ? entry.second - t : 0);
  return result;
}

void CFailedGroupsRestarter::run() {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  uint64_t wait = getTimeToWaitForNextRestart();
  while (!m_stopRequested) {
    // A wake-up (new group, new interval) or the time-out: either way the
    // schedule is looked at again. tryWait reports a time-out, never throws.
    if (wait > 0)
      m_condition.tryWait(m_mtx, static_cast<long>(std::min<uint64_t>(wait, kLongestWait) * 1000));
    if (m_stopRequested) break;
    std::set<ITransferGroup*> due;
    getGroupsToRestartBySchedule(due);
    // In pointer order, like the map.
    m_resuming = due;
    for (ITransferGroup* group : due) {
      if (m_stopRequested) break;
      if (m_resuming.erase(group) == 0) continue;  // Removed meanwhile.
      m_inCall = group;
      {
        Poco::ScopedUnlock<Poco::FastMutex> unlock(m_mtx);
        try {
          if (group) group->resumeGroup(true);
        } catch (const std::exception& e) {
          BV_LOG_ERROR("Group restarter: resuming a group failed: " << e.what());
        }
      }
      m_inCall = nullptr;
      m_resumeDone.broadcast();
    }
    m_resuming.clear();
    wait = getTimeToWaitForNextRestart();
  }
}

}  // namespace bv_transfers
