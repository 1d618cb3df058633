#ifndef BRIVANE_BRIDGE_CQUERY_HANDLERS_REGISTRY_H_
#define BRIVANE_BRIDGE_CQUERY_HANDLERS_REGISTRY_H_

#include <map>
#include <string>

#include <Poco/SharedPtr.h>

#include "bridge/IQueryHandler.h"

namespace brivane {

// The process's bridges by name, walked in byte-wise name order. UI (or
// render) thread only; no locks.
class CQueryHandlersRegistry {
 public:
  using Handlers = std::map<std::string, Poco::SharedPtr<IQueryHandler>>;

  // Created empty on the first call; destroyed at process exit.
  static CQueryHandlersRegistry* getInstance();

  // The entry for name takes ownership of handler (null allowed: the render
  // process needs only the names). A handler registered before under name
  // is released. Owns handler also when it throws.
  void registerHandler(const std::string& name, IQueryHandler* handler);

  Handlers& getHandlers();

  // Removes every entry, releasing the handlers.
  void clear();

 private:
  CQueryHandlersRegistry() = default;

  Handlers m_handlers;
};

}  // namespace brivane

#endif  // BRIVANE_BRIDGE_CQUERY_HANDLERS_REGISTRY_H_
