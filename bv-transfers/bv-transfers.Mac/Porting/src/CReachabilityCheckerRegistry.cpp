/*
 * Keeps the list of live checkers and lets a callback reach one only while it is listed.
 * callIfRegistered looks the checker up and notes the call with its thread in one locked step,
 * then runs the call unlocked. Unregistering removes the entry and then sleeps until no other
 * thread has a noted call for that checker. One mutex guards both lists, and the registry must
 * outlive its running calls, which lock it again when they end.
 */
#include "CReachabilityCheckerRegistry.h"

#include <algorithm>

namespace bv_transfers {

void CReachabilityCheckerRegistry::registerReachabilityChecker(
    IReachabilityChecker* checker) {
  std::lock_guard<std::mutex> lock(m_mtx);
  m_checkers.push_back(checker);
}

void CReachabilityCheckerRegistry::unregisterReachabilityChecker(
    IReachabilityChecker* checker) {
  std::unique_lock<std::mutex> lock(m_mtx);
  // Erased before the wait, because the wait releases m_mtx: calls that arrive meanwhile are
  // refused and cannot prolong it.
  m_checkers.erase(std::remove(m_checkers.begin(), m_checkers.end(), checker),
                   m_checkers.end());
  m_cv.wait(lock, [&] { return !isInCallLocked(checker); });
}

bool CReachabilityCheckerRegistry::isRegsiterred(
    IReachabilityChecker* checker) {
  std::lock_guard<std::mutex> lock(m_mtx);
  return isRegisteredLocked(checker);
}

bool CReachabilityCheckerRegistry::callIfRegistered(
    IReachabilityChecker* checker, const std::function<void()>& call) {
  const std::thread::id self = std::this_thread::get_id();
  {
    std::lock_guard<std::mutex> lock(m_mtx);
    if (!isRegisteredLocked(checker)) return false;
    // Noted under the same lock as the lookup. Otherwise an unregister could slip in between, see
    // no call and return just before this one starts.
    m_inCall.emplace_back(checker, self);
  }
  // A destructor does the clean-up so that the note is also removed when call throws; a note left
  // behind would block a later unregister from another thread forever.
  struct Done {
    CReachabilityCheckerRegistry* r;
    IReachabilityChecker* c;
    std::thread::id t;
    ~Done() {
      std::lock_guard<std::mutex> lock(r->m_mtx);
      auto it = std::find(r->m_inCall.begin(), r->m_inCall.end(),
                          std::make_pair(c, t));
      // Erases one note only, since nested calls for the same checker on the same thread leave
      // equal pairs.
      if (it != r->m_inCall.end()) r->m_inCall.erase(it);
      // Wakes all waiters, as they may be waiting for different checkers and each tests its own
      // condition.
      r->m_cv.notify_all();
    }
  } done{this, checker, self};
  call();
  return true;
}

bool CReachabilityCheckerRegistry::isRegisteredLocked(
    IReachabilityChecker* checker) const {
  return std::find(m_checkers.begin(), m_checkers.end(), checker) !=
         m_checkers.end();
}

// A call on the unregistering thread itself (a listener deleting its checker)
// does not count: waiting for it would never end.
bool CReachabilityCheckerRegistry::isInCallLocked(
    IReachabilityChecker* checker) const {
  const std::thread::id self = std::this_thread::get_id();
  for (const auto& e : m_inCall)
    if (e.first == checker && e.second != self) return true;
  return false;
}

}  // namespace bv_transfers
