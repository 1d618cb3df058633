#ifndef PORTING_PLATFORM_POWER_SYSTEM_POWER_H_
#define PORTING_PLATFORM_POWER_SYSTEM_POWER_H_

#include <cstdint>
#include <string>

// The process's power service: registration for system power messages and
// idle-sleep assertions. Messages come from power_driver::postMessage
// (porting/PowerDriver.h) and are delivered on the thread that posts them.
//
// Delivery guarantee: once DisableNotificationPort or DeregisterForSystemPower
// has returned, the callback of that registration is not running on another
// thread and is not called again.
namespace bv_transfers {
namespace power {

typedef int Result;
constexpr Result kSuccess = 0;
constexpr Result kError = -1;
constexpr Result kNotFound = -2;

typedef uint32_t Connection;  // 0: none
typedef uint32_t Notifier;    // 0: none
struct NotificationPort;

// refcon is the value given at registration; messageArgument is the
// notification id to hand to AllowPowerChange.
typedef void (*Callback)(void* refcon, uint32_t messageType,
                         intptr_t messageArgument);

// Registers `callback` for system power messages. On success returns the root
// connection (never 0) and fills `port` and `notifier`; on failure returns 0
// and sets both to null / 0. Messages arrive only once the port is enabled.
Connection RegisterForSystemPower(void* refcon, NotificationPort** port,
                                  Callback callback, Notifier* notifier);
// Starts and stops delivery to the port (the run-loop source of the port).
void EnableNotificationPort(NotificationPort* port);
void DisableNotificationPort(NotificationPort* port);
Result DeregisterForSystemPower(Notifier* notifier);  // sets it to 0
Result CloseConnection(Connection connection);
void DestroyNotificationPort(NotificationPort* port);
// Lets a can-sleep or will-sleep change go ahead.
Result AllowPowerChange(Connection connection, intptr_t notificationId);

typedef uint32_t AssertionId;  // 0: none
constexpr uint32_t kAssertionLevelOn = 255;
// On success stores a new id (never 0) into `id`; otherwise leaves it.
Result AssertionCreateWithName(const std::string& type, uint32_t level,
                               const std::string& name, AssertionId* id);
Result AssertionRelease(AssertionId id);

}  // namespace power
}  // namespace bv_transfers

#endif  // PORTING_PLATFORM_POWER_SYSTEM_POWER_H_
