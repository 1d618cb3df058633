#ifndef BRIVANE_PLATFORM_IUSERNOTIFICATIONHANDLER_H_
#define BRIVANE_PLATFORM_IUSERNOTIFICATIONHANDLER_H_

#include <string>

namespace brivane {

class IUserNotificationHandler {
 public:
  struct Notification {
    std::string title;
    std::string message;
    std::string url;
  };

  virtual ~IUserNotificationHandler() = default;
  // Shows a desktop notification; without a notification service nothing
  // is shown and nothing fails.
  virtual void notify(const Notification& notification) = 0;
};

// Caller owns the result.
IUserNotificationHandler* createUserNotificationHandler();

}  // namespace brivane

#endif  // BRIVANE_PLATFORM_IUSERNOTIFICATIONHANDLER_H_
