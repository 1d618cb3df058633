#ifndef BRIVANE_BRIDGES_MODAL_DIALOG_SCOPE_H_
#define BRIVANE_BRIDGES_MODAL_DIALOG_SCOPE_H_

#include <Poco/SharedPtr.h>

#include "bridge/IQueryHandler.h"

namespace brivane {

// The registry's reference to bridge, or null when it is not registered.
Poco::SharedPtr<IQueryHandler> findRegisteredBridge(const IQueryHandler* bridge);

// The rule for modal dialogs. A modal dialog runs a nested main loop on the
// UI thread, in which other queries, transfer events, posted tasks and even
// the close sequence run. So:
//  - a bridge that shows one holds a reference to itself from the registry
//    for the whole of OnQuery (findRegisteredBridge), so that clearing the
//    registries under the dialog does not destroy it mid-call;
//  - it opens at most one dialog at a time: a query that would open a
//    second one while the first is open is answered at once (entered() is
//    false);
//  - when the dialog returns it checks bridgeGone(): once the registries
//    were cleared (the application is closing) or the bridge replaced, it
//    gives up without touching the page, the browser or the managers.
// UI thread only.
class ModalDialogScope {
 public:
  // dialogOpen: the bridge's own flag, set for the life of an entered scope.
  ModalDialogScope(const IQueryHandler* bridge, bool* dialogOpen);
  ~ModalDialogScope();
  ModalDialogScope(const ModalDialogScope&) = delete;
  ModalDialogScope& operator=(const ModalDialogScope&) = delete;

  bool entered() const { return m_entered; }
  // True when the bridge was registered as the scope began and no longer is.
  bool bridgeGone() const;

 private:
  const IQueryHandler* m_bridge;  // not owned
  bool* m_dialogOpen;             // the bridge's member
  bool m_entered;
  bool m_wasRegistered;
};

}  // namespace brivane

#endif  // BRIVANE_BRIDGES_MODAL_DIALOG_SCOPE_H_
