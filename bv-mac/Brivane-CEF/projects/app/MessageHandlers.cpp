#include "app/MessageHandlers.h"

#include "bridge/HandlerContext.h"

namespace brivane {

void registerAppMessageHandlers() {}

void setMessageHandlersContext(const HandlerContext& /*context*/) {}

bool offerProcessMessage(CefRefPtr<CefBrowser> /*browser*/, CefProcessId /*sourceProcess*/,
                         CefRefPtr<CefProcessMessage> /*message*/) {
  return false;
}

void clearMessageHandlers() {}

}  // namespace brivane
