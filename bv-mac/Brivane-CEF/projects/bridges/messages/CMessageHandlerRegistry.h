#ifndef BRIVANE_BRIDGES_MESSAGES_CMESSAGE_HANDLER_REGISTRY_H_
#define BRIVANE_BRIDGES_MESSAGES_CMESSAGE_HANDLER_REGISTRY_H_

#include <list>

#include "bridges/messages/IMessageHandler.h"

namespace brivane {
namespace messages {

// The process's message handlers, in the order added. UI thread only; no
// lock.
class CMessageHandlerRegistry {
 public:
  using Handlers = std::list<CefRefPtr<IMessageHandler>>;

  // Made on the first call; destroyed at process exit.
  static CMessageHandlerRegistry* getInstance();

  // The list holds a reference.
  void addHandler(CefRefPtr<IMessageHandler> handler);
  Handlers& getHandlers();

  // Detaches every handler (each unsubscribes from its manager, which
  // waits for callbacks in flight, and lets the manager go) and only then
  // empties the list. A handler whose page calls are still queued lives
  // until they have run, or until the UI loop ends and drops them.
  void clear();

  // Offers message to each handler in list order; true as soon as one
  // handles it.
  bool onProcessMessageReceived(CefRefPtr<CefProcessMessage> message);

 private:
  CMessageHandlerRegistry() = default;
  ~CMessageHandlerRegistry();
  friend struct RegistryDeleter;

  Handlers m_handlers;
};

// Adds a new upload handler and then a new download handler to the
// registry (without clearing it first).
void registerMessageHandlers();

}  // namespace messages
}  // namespace brivane

#endif  // BRIVANE_BRIDGES_MESSAGES_CMESSAGE_HANDLER_REGISTRY_H_
