/*
 * Shows an alert by passing its message straight to the GTK notice.
 */
#include "CAlertDialogMac.h"

#include "gtk/GtkMessageDialogs.h"

namespace brivane {

void CAlertDialogMac::show(const std::string& message) { gtk::showNotice(message); }

IAlertDialog* createAlertDialog() { return new CAlertDialogMac(); }

}  // namespace brivane
