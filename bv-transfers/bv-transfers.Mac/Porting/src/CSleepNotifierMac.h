#ifndef PORTING_CSLEEP_NOTIFIER_MAC_H_
#define PORTING_CSLEEP_NOTIFIER_MAC_H_

#include <cstdint>

#include "platform/power/SystemPower.h"
#include "porting/ISleepNotifier.h"

namespace bv_transfers {

// Raises sleepEvent for system power messages. The messages, and so the
// event, come on the thread that posts them (power_driver::postMessage).
class CSleepNotifierMac : public ISleepNotifier {
 public:
  CSleepNotifierMac();
  ~CSleepNotifierMac() override;

  CSleepNotifierMac(const CSleepNotifierMac&) = delete;
  CSleepNotifierMac& operator=(const CSleepNotifierMac&) = delete;

 private:
  static void powerCallback(void* refcon, uint32_t messageType,
                            intptr_t messageArgument);

  power::NotificationPort* m_notifyPortRef = nullptr;  // null: not registered
  power::Connection m_rootPort = 0;                    // 0: not registered
  power::Notifier m_notifierObject = 0;
};

}  // namespace bv_transfers

#endif  // PORTING_CSLEEP_NOTIFIER_MAC_H_
