/*
 * Keeps a name-to-handler map in one lazily made instance, where shared pointers decide when a
 * handler dies.
 */
#include "bridge/CQueryHandlersRegistry.h"

#include <memory>

namespace brivane {

CQueryHandlersRegistry* CQueryHandlersRegistry::getInstance() {
  static const std::unique_ptr<CQueryHandlersRegistry> instance(new CQueryHandlersRegistry());
  return instance.get();
}

void CQueryHandlersRegistry::registerHandler(const std::string& name, IQueryHandler* handler) {
  // Until release(), owned deletes handler if making shared throws; from then on shared does so if
  // the insertion throws.
  std::unique_ptr<IQueryHandler> owned(handler);
  Poco::SharedPtr<IQueryHandler> shared(owned.get());
  owned.release();
  m_handlers[name] = shared;
}

CQueryHandlersRegistry::Handlers& CQueryHandlersRegistry::getHandlers() { return m_handlers; }

void CQueryHandlersRegistry::clear() { m_handlers.clear(); }

}  // namespace brivane
