/*
 * Runs the GTK chooser in folder mode with creation of new folders allowed; an exception gives the
 * same false as a cancel.
 */
#include "CFolderChooseDialogMac.h"

#include <new>

#include "gtk/GtkFileChooser.h"

namespace brivane {

bool CFolderChooseDialogMac::show(std::vector<std::string>& urls) {
  gtk::ChooserOptions options;
  options.title = title();
  options.chooseFolder = true;
  options.createFolders = true;
  try {
    return gtk::runFileChooser(options, &urls);
  } catch (const std::exception&) {
    return false;
  }
}

// Null when the allocation fails, as with the file chooser's factory.
IFolderChooseDialog* createFolderChooseDialog() { return new (std::nothrow) CFolderChooseDialogMac(); }

}  // namespace brivane
