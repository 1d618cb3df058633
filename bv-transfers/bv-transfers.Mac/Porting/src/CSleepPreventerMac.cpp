/*
 * Keeps the system from idle sleep by holding a named power assertion while transfers run. The
 * stored id is the only state: startPreventing sets it, stopPreventing releases it, and zero means
 * none is held.
 */
#include "CSleepPreventerMac.h"

namespace bv_transfers {

namespace {
const char kAssertionType[] = "PreventUserIdleSystemSleep";
const char kAssertionName[] = "Brivane: Transfers are in progress";
}  // namespace

ISleepPreventer* ISleepPreventer::create() { return new CSleepPreventerMac(); }

bool CSleepPreventerMac::startPreventing() {
  // Created into a local, so a failed call leaves the stored id as it was.
  power::AssertionId id = 0;
  if (power::AssertionCreateWithName(kAssertionType, power::kAssertionLevelOn,
                                     kAssertionName, &id) != power::kSuccess)
    return false;
  m_assertionID = id;
  return true;
}

bool CSleepPreventerMac::isPreventing() { return m_assertionID != 0; }

bool CSleepPreventerMac::stopPreventing() {
  // Stopping with nothing held counts as success.
  if (m_assertionID == 0) return true;
  // On failure the id is kept, so isPreventing stays true and the caller can try again.
  if (power::AssertionRelease(m_assertionID) != power::kSuccess) return false;
  m_assertionID = 0;
  return true;
}

}  // namespace bv_transfers
