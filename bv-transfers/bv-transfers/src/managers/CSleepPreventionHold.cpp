/*
 * Reduces repeated requests to single steps of the shared sleep-prevention counter by comparing
 * each with m_held under m_mtx.
 */
#include "managers/CSleepPreventionHold.h"

#include <exception>

#include "bv-transfers/CSingleton.h"
#include "bv-transfers/CSleepPreventerCounterProxy.h"
#include "log/LogLine.h"

namespace bv_transfers {

CSleepPreventionHold::~CSleepPreventionHold() { release(); }

void CSleepPreventionHold::set(bool hold) {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  if (hold == m_held) return;
  CSleepPreventerCounterProxy* counter = CSingleton<CSleepPreventerCounterProxy>::getInstance();
  if (counter == nullptr) return;
  if (hold)
    counter->sleepCounterIncrement();
  else
    counter->sleepCounterDecrement();
  // Set last: when the counter throws, m_held still tells the truth and a later call tries the
  // step again.
  m_held = hold;
}

void CSleepPreventionHold::release() noexcept {
  try {
    set(false);
  } catch (const std::exception& e) {
    BV_LOG_ERROR("Unable to give back the sleep prevention: " << e.what());
  }
}

bool CSleepPreventionHold::held() {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  return m_held;
}

}  // namespace bv_transfers
