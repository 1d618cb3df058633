/*
 * Guards a bridge's modal dialog with the bridge's own flag and looks the bridge up in the
 * registry by its address.
 */
#include "bridges/ModalDialogScope.h"

#include "bridge/CQueryHandlersRegistry.h"

namespace brivane {

Poco::SharedPtr<IQueryHandler> findRegisteredBridge(const IQueryHandler* bridge) {
  if (bridge == nullptr) return Poco::SharedPtr<IQueryHandler>();
  for (const auto& entry : CQueryHandlersRegistry::getInstance()->getHandlers()) {
    if (entry.second.get() == bridge) return entry.second;
  }
  return Poco::SharedPtr<IQueryHandler>();
}

// m_entered is read from the flag before the body sets it.
ModalDialogScope::ModalDialogScope(const IQueryHandler* bridge, bool* dialogOpen)
    : m_bridge(bridge), m_dialogOpen(dialogOpen), m_entered(!*dialogOpen), m_wasRegistered(false) {
  if (!m_entered) return;
  *m_dialogOpen = true;
  m_wasRegistered = !findRegisteredBridge(m_bridge).isNull();
}

ModalDialogScope::~ModalDialogScope() {
  // A scope that was refused must leave the flag to the one that holds it.
  if (m_entered) *m_dialogOpen = false;
}

bool ModalDialogScope::bridgeGone() const { return m_wasRegistered && findRegisteredBridge(m_bridge).isNull(); }

}  // namespace brivane
