#ifndef PORTING_ISLEEP_PREVENTER_H_
#define PORTING_ISLEEP_PREVENTER_H_

#include "porting/PortingExport.h"

namespace bv_transfers {

// Holds off idle system sleep while an assertion is held.
class PORTING_EXPORT ISleepPreventer {
 public:
  // Throws on allocation failure; the caller owns the result.
  static ISleepPreventer* create();

  virtual ~ISleepPreventer() {}
  virtual bool startPreventing() = 0;
  virtual bool isPreventing() = 0;
  virtual bool stopPreventing() = 0;
};

}  // namespace bv_transfers

#endif  // PORTING_ISLEEP_PREVENTER_H_
