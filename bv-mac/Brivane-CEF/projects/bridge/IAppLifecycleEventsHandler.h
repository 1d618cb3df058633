#ifndef BRIVANE_BRIDGE_IAPP_LIFECYCLE_EVENTS_HANDLER_H_
#define BRIVANE_BRIDGE_IAPP_LIFECYCLE_EVENTS_HANDLER_H_

namespace brivane {

// Told when the page reports that it is ready and when the browser closes.
class IAppLifecycleEventsHandler {
 public:
  virtual void onAppStartup() = 0;
  virtual void onAppShutdown() = 0;

 protected:
  ~IAppLifecycleEventsHandler() {}
};

}  // namespace brivane

#endif  // BRIVANE_BRIDGE_IAPP_LIFECYCLE_EVENTS_HANDLER_H_
