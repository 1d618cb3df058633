#ifndef PORTING_CSLEEP_PREVENTER_MAC_H_
#define PORTING_CSLEEP_PREVENTER_MAC_H_

#include "platform/power/SystemPower.h"
#include "porting/ISleepPreventer.h"

namespace bv_transfers {

// Holds at most one idle-sleep assertion (the newest one created).
class CSleepPreventerMac : public ISleepPreventer {
 public:
  // A held assertion is not released: it goes with the process.
  ~CSleepPreventerMac() override = default;

  bool startPreventing() override;
  bool isPreventing() override;
  bool stopPreventing() override;

 private:
  power::AssertionId m_assertionID = 0;  // 0: none held
};

}  // namespace bv_transfers

#endif  // PORTING_CSLEEP_PREVENTER_MAC_H_
