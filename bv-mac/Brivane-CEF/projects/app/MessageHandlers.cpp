#include "app/MessageHandlers.h"

#include "bridge/HandlerContext.h"
#include "bridges/messages/CMessageHandlerRegistry.h"

namespace brivane {

void registerAppMessageHandlers() { messages::registerMessageHandlers(); }

void setMessageHandlersContext(const HandlerContext& context) {
  for (auto& handler : messages::CMessageHandlerRegistry::getInstance()->getHandlers()) {
    if (handler) handler->setContext(context);
  }
}

bool offerProcessMessage(CefRefPtr<CefBrowser> /*browser*/, CefProcessId /*sourceProcess*/,
                         CefRefPtr<CefProcessMessage> message) {
  return messages::CMessageHandlerRegistry::getInstance()->onProcessMessageReceived(message);
}

// The caller clears the query registry first, so the bridges have let go of
// their managers before the event handlers unsubscribe and release theirs.
void clearMessageHandlers() { messages::CMessageHandlerRegistry::getInstance()->clear(); }

}  // namespace brivane
