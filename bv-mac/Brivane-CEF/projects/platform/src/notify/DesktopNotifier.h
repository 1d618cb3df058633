#ifndef BRIVANE_PLATFORM_NOTIFY_DESKTOPNOTIFIER_H_
#define BRIVANE_PLATFORM_NOTIFY_DESKTOPNOTIFIER_H_

#include <string>

namespace brivane {
namespace notify {

// Shows one notification through the desktop's notification service
// (org.freedesktop.Notifications on the session bus, via libnotify). False
// when there is no bus or no service; nothing else happens then.
bool showNotification(const std::string& title, const std::string& body);

}  // namespace notify
}  // namespace brivane

#endif  // BRIVANE_PLATFORM_NOTIFY_DESKTOPNOTIFIER_H_
