/*
 * Counts requests to stay awake and drives one preventer from the count: only the step from 0 to 1
 * can start it and only the step from 1 to 0 stops it. The mutex covers both the count and the
 * preventer call, so threads cannot interleave between them.
 */
#include "bv-transfers/CSleepPreventerCounterProxy.h"

#include "bv-transfers/CSingletonImpl.h"
#include "log/LogLine.h"
#include "porting/ISleepPreventer.h"

namespace bv_transfers {

CSleepPreventerCounterProxy::CSleepPreventerCounterProxy()
    : m_preventer(ISleepPreventer::create()) {}

CSleepPreventerCounterProxy::~CSleepPreventerCounterProxy() = default;

void CSleepPreventerCounterProxy::sleepCounterIncrement() {
  // Lock order: m_mtx, then the log mutex (innermost).
  Poco::FastMutex::ScopedLock lock(m_mtx);
  if (m_counter == 0 && !m_preventer->isPreventing()) {
    BV_LOG_INFO("Start preventing sleep!");
    if (!m_preventer->startPreventing()) {
      BV_LOG_ERROR("Failed to start preventing sleep!");
    }
  }
  // Counted even after a failed start, so that each increment still pairs with one decrement.
  ++m_counter;
}

void CSleepPreventerCounterProxy::sleepCounterDecrement() {
  // Lock order: m_mtx, then the log mutex (innermost).
  Poco::FastMutex::ScopedLock lock(m_mtx);
  if (m_counter == 1) {
    BV_LOG_INFO("Stop preventing sleep!");
    if (!m_preventer->stopPreventing()) {
      BV_LOG_ERROR("Failed to stop preventing sleep!");
    }
  }
  if (m_counter > 0) --m_counter;
}

}  // namespace bv_transfers

BV_INSTANTIATE_SINGLETON(bv_transfers::CSleepPreventerCounterProxy);
