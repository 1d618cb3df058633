#ifndef BRIVANE_APP_MESSAGE_HANDLERS_H_
#define BRIVANE_APP_MESSAGE_HANDLERS_H_

#include "include/cef_browser.h"
#include "include/cef_process_message.h"

namespace brivane {

struct HandlerContext;

// The message handlers that push transfer events into the page, reached
// through these four calls only.
void registerAppMessageHandlers();
void setMessageHandlersContext(const HandlerContext& context);
bool offerProcessMessage(CefRefPtr<CefBrowser> browser, CefProcessId sourceProcess,
                         CefRefPtr<CefProcessMessage> message);
void clearMessageHandlers();

}  // namespace brivane

#endif  // BRIVANE_APP_MESSAGE_HANDLERS_H_
