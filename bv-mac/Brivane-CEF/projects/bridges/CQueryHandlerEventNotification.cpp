/*
 * Shows a user notification from an event's title, message and URL. A handler is created for each
 * event and released when the call ends. The reply is null whether or not the platform had a
 * handler, so the caller cannot tell the two apart.
 */
#include "bridges/CQueryHandlerEventNotification.h"

#include <memory>

#include "platform/IUserNotificationHandler.h"
#include "platform/PlatformFactory.h"

namespace brivane {

CQueryHandlerEventNotification::CQueryHandlerEventNotification()
    : CQueryHandlerEventNotification(PlatformFactory::system()) {}

CQueryHandlerEventNotification::CQueryHandlerEventNotification(PlatformFactory& platform) : m_platform(platform) {
  registerMethod("handleEvent", &CQueryHandlerEventNotification::handleEvent);
}

Json::Value CQueryHandlerEventNotification::handleEvent(const Json::Value& params) {
  std::unique_ptr<IUserNotificationHandler> handler(m_platform.createUserNotificationHandler());
  if (!handler) return Json::Value();
  // Missing properties read as null, and null converts to an empty string, so an incomplete event
  // still notifies with blank fields.
  const Json::Value properties = params["properties"];
  IUserNotificationHandler::Notification notification;
  notification.title = properties["title"].asString();
  notification.message = properties["message"].asString();
  notification.url = properties["url"].asString();
  handler->notify(notification);
  return Json::Value();
}

}  // namespace brivane
