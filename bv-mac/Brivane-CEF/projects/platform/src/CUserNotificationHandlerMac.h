/*
 * Shows a notification's title and message on the desktop; a standard exception raised on the way
 * is swallowed, never reaching the caller.
 */
#ifndef BRIVANE_PLATFORM_CUSERNOTIFICATIONHANDLERMAC_H_
#define BRIVANE_PLATFORM_CUSERNOTIFICATIONHANDLERMAC_H_

#include "platform/IUserNotificationHandler.h"

namespace brivane {

class CUserNotificationHandlerMac : public IUserNotificationHandler {
 public:
  void notify(const Notification& notification) override;
};

}  // namespace brivane

#endif  // BRIVANE_PLATFORM_CUSERNOTIFICATIONHANDLERMAC_H_
