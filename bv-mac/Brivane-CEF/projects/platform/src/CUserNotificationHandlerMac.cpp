#include "CUserNotificationHandlerMac.h"

#include <exception>

#include "notify/DesktopNotifier.h"

namespace brivane {

void CUserNotificationHandlerMac::notify(const Notification& notification) {
  // The url travels with the record only; activating a notification does
  // nothing with it.
  try {
    notify::showNotification(notification.title, notification.message);
  } catch (const std::exception&) {
  }
}

IUserNotificationHandler* createUserNotificationHandler() { return new CUserNotificationHandlerMac(); }

}  // namespace brivane
