#ifndef BRIVANE_BRIDGES_MESSAGES_IMESSAGE_HANDLER_H_
#define BRIVANE_BRIDGES_MESSAGES_IMESSAGE_HANDLER_H_

#include "bridge/HandlerContext.h"
#include "include/cef_base.h"
#include "include/cef_process_message.h"

namespace brivane {
namespace messages {

// A handler of browser-process messages that also pushes a transfer
// manager's events into the page. Reference counted: posted tasks hold
// references from library threads.
class IMessageHandler : public virtual CefBaseRefCounted {
 public:
  ~IMessageHandler() override {}
  // True when the message was handled.
  virtual bool onProcessMessageReceived(CefRefPtr<CefProcessMessage> message) = 0;
  // Called once on the UI thread, after the managers exist.
  virtual void setContext(const HandlerContext& context) = 0;
  // Stops the events: unsubscribes from the manager (which waits for its
  // callbacks in flight) and lets go of the manager and the browser. Page
  // calls already posted still run. UI thread; idempotent.
  virtual void detach() = 0;
};

}  // namespace messages
}  // namespace brivane

#endif  // BRIVANE_BRIDGES_MESSAGES_IMESSAGE_HANDLER_H_
