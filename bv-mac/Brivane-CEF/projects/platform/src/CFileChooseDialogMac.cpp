/*
 * Runs the GTK chooser for several files under the stored title; an exception gives the same false
 * as a cancel.
 */
#include "CFileChooseDialogMac.h"

#include <new>

#include "gtk/GtkFileChooser.h"

namespace brivane {

bool CFileChooseDialogMac::show(std::vector<std::string>& urls) {
  gtk::ChooserOptions options;
  options.title = title();
  options.multiple = true;
  try {
    return gtk::runFileChooser(options, &urls);
  } catch (const std::exception&) {
    return false;
  }
}

// Null when the allocation fails, so the result needs a check before use.
IFileChooseDialog* createFileChooseDialog() { return new (std::nothrow) CFileChooseDialogMac(); }

}  // namespace brivane
