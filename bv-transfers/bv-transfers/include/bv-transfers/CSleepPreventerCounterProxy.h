#ifndef BV_TRANSFERS_CSLEEP_PREVENTER_COUNTER_PROXY_H_
#define BV_TRANSFERS_CSLEEP_PREVENTER_COUNTER_PROXY_H_

#include <cstdint>
#include <memory>

#include <Poco/Mutex.h>

#include "bv-transfers/BvTransfersExport.h"
#include "bv-transfers/CSingleton.h"

namespace bv_transfers {

class ISleepPreventer;

// Counts the requests to keep the machine awake, from the application's
// page and from both transfer managers together: idle sleep is held off
// while the count is above 0. One instance per process, reached through
// CSingleton<CSleepPreventerCounterProxy>, which the library instantiates
// and the application shares.
//
// Thread-safe: every count change and every call of the preventer happen
// under m_mtx. Failures of the preventer are logged; the count moves all the
// same.
class BV_TRANSFERS_EXPORT CSleepPreventerCounterProxy {
 public:
  // Makes the platform preventer (ISleepPreventer::create; throws when it
  // cannot be made).
  CSleepPreventerCounterProxy();
  ~CSleepPreventerCounterProxy();

  // 0 -> 1 starts preventing (unless the preventer already does).
  void sleepCounterIncrement();
  // 1 -> 0 stops preventing; at 0 nothing changes.
  void sleepCounterDecrement();

 private:
  CSleepPreventerCounterProxy(const CSleepPreventerCounterProxy&) = delete;
  CSleepPreventerCounterProxy& operator=(const CSleepPreventerCounterProxy&) =
      delete;

  std::unique_ptr<ISleepPreventer> m_preventer;  // Owned; used under m_mtx.
  int32_t m_counter = 0;                         // GUARDED_BY(m_mtx)
  Poco::FastMutex m_mtx;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_CSLEEP_PREVENTER_COUNTER_PROXY_H_
