/*
 * Turns system power messages into sleepEvent notices: true before a sleep, false once the system
 * has powered on. The constructor registers the object itself as the callback's context, and the
 * destructor undoes this step by step. A nonzero m_rootPort marks a registration that succeeded
 * and is also needed to answer sleep messages.
 */
#include "CSleepNotifierMac.h"

#include <exception>

#include "porting/PowerDriver.h"

namespace bv_transfers {

ISleepNotifier* ISleepNotifier::create() { return new CSleepNotifierMac(); }

CSleepNotifierMac::CSleepNotifierMac() {
  m_rootPort = power::RegisterForSystemPower(this, &m_notifyPortRef,
                                             &CSleepNotifierMac::powerCallback,
                                             &m_notifierObject);
  // When registration fails the object still exists but stays silent, and the destructor has
  // nothing to undo.
  if (m_rootPort != 0) power::EnableNotificationPort(m_notifyPortRef);
}

CSleepNotifierMac::~CSleepNotifierMac() {
  if (m_rootPort != 0) {
    // After this no message reaches the callback (see SystemPower.h).
    power::DisableNotificationPort(m_notifyPortRef);
    power::DeregisterForSystemPower(&m_notifierObject);
    power::CloseConnection(m_rootPort);
    power::DestroyNotificationPort(m_notifyPortRef);
    m_notifyPortRef = nullptr;
    m_rootPort = 0;
  }
}

void CSleepNotifierMac::powerCallback(void* refcon, uint32_t messageType,
                                      intptr_t messageArgument) {
  if (!refcon) return;
  CSleepNotifierMac* self = static_cast<CSleepNotifierMac*>(refcon);
  // A std::exception thrown by a listener ends here and does not reach the code that delivers the
  // message.
  try {
    switch (messageType) {
      case power_driver::kMessageCanSystemSleep:
      // Both messages report true, so a sleep that is first asked about and then carried out
      // notifies listeners twice.
      case power_driver::kMessageSystemWillSleep:
        // Listeners run before the change is allowed.
        self->sleepEvent.notify(self, true);
        power::AllowPowerChange(self->m_rootPort, messageArgument);
        break;
      case power_driver::kMessageSystemHasPoweredOn:
        self->sleepEvent.notify(self, false);
        break;
      // Other messages, such as a sleep that was called off, are neither reported nor answered.
      default:
        break;
    }
  } catch (const std::exception&) {
  }
}

}  // namespace bv_transfers
