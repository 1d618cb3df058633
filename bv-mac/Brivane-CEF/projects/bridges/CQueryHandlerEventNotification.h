#ifndef BRIVANE_BRIDGES_CQUERY_HANDLER_EVENT_NOTIFICATION_H_
#define BRIVANE_BRIDGES_CQUERY_HANDLER_EVENT_NOTIFICATION_H_

#include "bridge/CQueryHandlerBase.h"

namespace brivane {

class PlatformFactory;

// "eventNotificationBridge_IPC": desktop notifications for the page.
// UI thread only.
class CQueryHandlerEventNotification : public CQueryHandlerBase {
 public:
  CQueryHandlerEventNotification();
  explicit CQueryHandlerEventNotification(PlatformFactory& platform);  // not owned

 private:
  Json::Value handleEvent(const Json::Value& params);

  PlatformFactory& m_platform;
};

}  // namespace brivane

#endif  // BRIVANE_BRIDGES_CQUERY_HANDLER_EVENT_NOTIFICATION_H_
