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

// Whether the notification service reads the body as markup; then a file
// name or address in it must not turn into markup (links included).
bool serverReadsBodyMarkup() {
  GList* caps = notify_get_server_caps();
  bool markup = false;
  for (GList* cap = caps; cap; cap = cap->next) {
    if (g_strcmp0(static_cast<const char*>(cap->data), "body-markup") == 0) markup = true;
  }
  g_list_free_full(caps, g_free);
  return markup;
}

std::string escapedMarkup(const std::string& text) {
  gchar* escaped = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
  std::string result = escaped;
  g_free(escaped);
  return result;
}

}  // namespace

bool showNotification(const std::string& title, const std::string& body) {
  if (!ensureNotify()) return false;
  // D-Bus takes valid UTF-8 only.
  const std::string summary = gtk::validUtf8(title);
  std::string text = gtk::validUtf8(body);
  if (!text.empty() && serverReadsBodyMarkup()) text = escapedMarkup(text);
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
