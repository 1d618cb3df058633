#include "notify/DesktopNotifier.h"

#include <libnotify/notify.h>

#include "gtk/GtkSession.h"

namespace brivane {
namespace notify {

namespace {

const char kAppName[] = "Brivane";

bool ensureNotify() {
  // notify_init only records the name; the bus is reached on first show.
  static const bool ready = notify_is_initted() || notify_init(kAppName);
  return ready;
}

}  // namespace

bool showNotification(const std::string& title, const std::string& body) {
  if (!ensureNotify()) return false;
  // D-Bus takes valid UTF-8 only.
  const std::string summary = gtk::validUtf8(title);
  const std::string text = gtk::validUtf8(body);
  NotifyNotification* notification = notify_notification_new(summary.c_str(), text.c_str(), nullptr);
  if (!notification) return false;
  GError* error = nullptr;
  const gboolean shown = notify_notification_show(notification, &error);
  if (error) g_error_free(error);
  g_object_unref(notification);
  return shown == TRUE;
}

}  // namespace notify
}  // namespace brivane
