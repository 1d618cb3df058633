#include "progress/CTransferProgressTracker.h"

#include <cmath>
#include <limits>

#include "progress/CSystemProgressClock.h"

namespace bv_transfers {

namespace {

constexpr int64_t kPortionMicroseconds = 5000000;

// Truncates toward zero into the unsigned 64-bit range (saturating, so that
// an out-of-range value is never an undefined conversion).
uint64_t truncateToU64(double value) {
  if (!(value > 0.0)) return 0;  // Also NaN.
  if (value >= 18446744073709551616.0) {
    return std::numeric_limits<uint64_t>::max();
  }
  return static_cast<uint64_t>(value);
}

// Bytes per millisecond to bytes per second, keeping the low 32 bits.
uint32_t perMsToPerSec(float bytesPerMs) {
  return static_cast<uint32_t>(
      truncateToU64(static_cast<double>(bytesPerMs) * 1000.0));
}

}  // namespace

CTransferProgressTracker::CTransferProgressTracker()
    : CTransferProgressTracker(&CSystemProgressClock::instance()) {}

CTransferProgressTracker::CTransferProgressTracker(const IProgressClock* clock)
    : m_clock(clock), m_runWatch(clock), m_portionWatch(clock) {}

void CTransferProgressTracker::Start(uint64_t total) {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  m_runWatch.start();
  m_portionWatch.start();
  if (total != 0) m_total = total;
  m_portionSpeed.store(0.0f, std::memory_order_relaxed);
  m_portionStart = m_transferred;
  m_started.store(true, std::memory_order_relaxed);
}

void CTransferProgressTracker::Stop() {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  m_runWatch.reset();
  m_portionWatch.reset();
  m_transferred = 0;
  m_portionSpeed.store(0.0f, std::memory_order_relaxed);
  m_portionStart = 0;
  m_started.store(false, std::memory_order_relaxed);
}

void CTransferProgressTracker::Pause() {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  m_runWatch.stop();
  m_portionWatch.reset();
  m_portionSpeed.store(0.0f, std::memory_order_relaxed);
}

void CTransferProgressTracker::Resume() {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  m_runWatch.start();
  m_portionWatch.start();
  m_portionSpeed.store(0.0f, std::memory_order_relaxed);
  m_portionStart = m_transferred;
}

bool CTransferProgressTracker::IsStarted() const {
  return m_started.load(std::memory_order_relaxed);
}

void CTransferProgressTracker::AddData(int64_t delta) {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  if (delta >= 0) {
    m_transferred += static_cast<uint64_t>(delta);
  } else {
    // Magnitude computed unsigned so that INT64_MIN is fine too. A rollback
    // of more than was counted leaves 0 rather than wrapping to 2^64 - x.
    const uint64_t back = 0 - static_cast<uint64_t>(delta);
    m_transferred = m_transferred >= back ? m_transferred - back : 0;
  }
  calculateLastPortionTransferSpeed();
}

void CTransferProgressTracker::IncreaseTotal(uint64_t n) {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  m_total += n;
}

void CTransferProgressTracker::DecreaseTotal(uint64_t n) {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  m_total = m_total >= n ? m_total - n : 0;
  m_portionStart = m_transferred;
}

void CTransferProgressTracker::DecreaseBytesTransfered(uint64_t n) {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  m_transferred = m_transferred >= n ? m_transferred - n : 0;
  m_portionSpeed.store(0.0f, std::memory_order_relaxed);
  m_portionStart = m_transferred;
}

uint32_t CTransferProgressTracker::GetLastTransferSpeed() const {
  const float speed = m_portionSpeed.load(std::memory_order_relaxed);
  if (speed != 0.0f) return perMsToPerSec(speed);
  return GetAverageTransferSpeed();
}

uint32_t CTransferProgressTracker::GetAverageTransferSpeed() const {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  return GetAverageTransferSpeedBytesPerSecNoLock();
}

uint64_t CTransferProgressTracker::GetEtaMs() const {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  float speed = m_portionSpeed.load(std::memory_order_relaxed);
  if (speed == 0.0f) speed = GetAverageTransferSpeedBytesPerMsNoLock();
  if (speed == 0.0f) return 0;
  // More counted than the total means nothing is left: no estimate.
  if (m_transferred >= m_total) return 0;
  const float left = static_cast<float>(m_total - m_transferred);
  const uint64_t remainingMs = truncateToU64(left / speed);
  if (remainingMs == 0) return 0;
  return static_cast<uint64_t>(m_clock->epochMicroseconds() / 1000) +
         remainingMs;
}

void CTransferProgressTracker::calculateLastPortionTransferSpeed() {
  const int64_t elapsed = m_portionWatch.elapsed();
  if (elapsed < kPortionMicroseconds) return;
  // A rollback of more than the portion moved leaves it with no bytes
  // (speed 0, so readers fall back to the whole-run average) instead of
  // an unsigned wrap-around.
  const uint64_t moved =
      m_transferred >= m_portionStart ? m_transferred - m_portionStart : 0;
  const float speed =
      static_cast<float>(moved) / static_cast<float>(elapsed / 1000);
  m_portionSpeed.store(speed, std::memory_order_relaxed);
  m_portionStart = m_transferred;
  m_portionWatch.restart();
}

float CTransferProgressTracker::GetAverageTransferSpeedBytesPerMsNoLock() const {
  const int64_t ms = m_runWatch.elapsed() / 1000;
  if (ms <= 0) return 0.0f;
  return static_cast<float>(m_transferred) / static_cast<float>(ms);
}

uint32_t CTransferProgressTracker::GetAverageTransferSpeedBytesPerSecNoLock()
    const {
  return perMsToPerSec(GetAverageTransferSpeedBytesPerMsNoLock());
}

}  // namespace bv_transfers
