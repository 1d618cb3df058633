#ifndef BRIVANE_BRIDGE_IQUERY_HANDLER_H_
#define BRIVANE_BRIDGE_IQUERY_HANDLER_H_

#include <Poco/Any.h>

#include "bridge/HandlerContext.h"
#include "include/wrapper/cef_message_router.h"

namespace brivane {

// What getInterface is asked for. The answer holds an IDragHandler* for
// kDragHandlerInterface and an IAppLifecycleEventsHandler* for
// kAppLifecycleEventsInterface, or is empty.
enum QueryHandlerInterfaceId {
  kDragHandlerInterface = 1,
  kAppLifecycleEventsInterface = 2,
};

// One bridge: the only handler of its browser-side router.
class IQueryHandler : public CefMessageRouterBrowserSide::Handler {
 public:
  ~IQueryHandler() override {}
  // Called once, right after the bridge's router is made.
  virtual void setContext(const HandlerContext& context) = 0;
  virtual Poco::Any getInterface(int id) = 0;
};

}  // namespace brivane

#endif  // BRIVANE_BRIDGE_IQUERY_HANDLER_H_
