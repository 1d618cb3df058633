/*
 * Declares the alert dialog, which holds no state, so one object can show several alerts.
 */
#ifndef BRIVANE_PLATFORM_CALERTDIALOGMAC_H_
#define BRIVANE_PLATFORM_CALERTDIALOGMAC_H_

#include "platform/IAlertDialog.h"

namespace brivane {

class CAlertDialogMac : public IAlertDialog {
 public:
  void show(const std::string& message) override;
};

}  // namespace brivane

#endif  // BRIVANE_PLATFORM_CALERTDIALOGMAC_H_
