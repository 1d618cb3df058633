#ifndef BRIVANE_PLATFORM_CCONFIRMDIALOGMAC_H_
#define BRIVANE_PLATFORM_CCONFIRMDIALOGMAC_H_

#include "gtk/GtkMessageDialogs.h"
#include "platform/IConfirmDialog.h"

namespace brivane {

class CConfirmDialogMac : public IConfirmDialog {
 public:
  bool confirm(const std::string& message, int kind) override;
  // The dialog's level for a kind: 0 caution, 2 plain, anything else stop.
  static gtk::MessageLevel levelForKind(int kind);
};

}  // namespace brivane

#endif  // BRIVANE_PLATFORM_CCONFIRMDIALOGMAC_H_
