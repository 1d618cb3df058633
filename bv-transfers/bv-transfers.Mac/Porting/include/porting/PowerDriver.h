#ifndef PORTING_POWER_DRIVER_H_
#define PORTING_POWER_DRIVER_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "porting/PortingExport.h"

namespace bv_transfers {

// Drives the in-process power service behind the sleep notifier and the
// sleep preventer. This platform has no system service that sends sleep and
// wake messages to the process, so whoever learns of a power change (the
// application, or a test) posts it here.
namespace power_driver {

// System power message types.
constexpr uint32_t kMessageCanSystemSleep = 0xE0000270u;
constexpr uint32_t kMessageSystemWillSleep = 0xE0000280u;
constexpr uint32_t kMessageSystemWillNotSleep = 0xE0000290u;
constexpr uint32_t kMessageSystemHasPoweredOn = 0xE0000300u;
constexpr uint32_t kMessageSystemWillPowerOn = 0xE0000320u;

// Delivers one message to every registered listener, synchronously on the
// calling thread, in registration order. Returns the notification id handed
// to the listeners, which a listener gives back to allow the power change.
PORTING_EXPORT intptr_t postMessage(uint32_t messageType);

// The id of the message posted last (during a delivery: the one being
// delivered); 0 before the first.
PORTING_EXPORT intptr_t lastNotificationId();

// How many times the power change of `notificationId` was allowed.
PORTING_EXPORT int powerChangeAllowedCount(intptr_t notificationId);

// Registrations that are live (registered and not yet deregistered).
PORTING_EXPORT std::size_t registrationCount();

// While set, registering for power messages fails.
PORTING_EXPORT void setRegistrationFails(bool fails);

// Idle-sleep assertions currently held in this process.
PORTING_EXPORT std::size_t heldAssertionCount();
// Type, level and name of a held assertion; false when `id` is not held.
PORTING_EXPORT bool assertionInfo(uint32_t id, std::string& type,
                                  uint32_t& level, std::string& name);
// While set, creating (or releasing) an assertion fails.
PORTING_EXPORT void setAssertionCreateFails(bool fails);
PORTING_EXPORT void setAssertionReleaseFails(bool fails);

}  // namespace power_driver
}  // namespace bv_transfers

#endif  // PORTING_POWER_DRIVER_H_
