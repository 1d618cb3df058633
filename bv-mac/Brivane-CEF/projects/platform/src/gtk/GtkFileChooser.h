#ifndef BRIVANE_PLATFORM_GTK_GTKFILECHOOSER_H_
#define BRIVANE_PLATFORM_GTK_GTKFILECHOOSER_H_

#include <string>
#include <vector>

namespace brivane {
namespace gtk {

struct ChooserOptions {
  std::string title;
  bool chooseFolder = false;   // else files
  bool multiple = false;
  bool createFolders = false;
};

// Runs GTK's native file chooser, modal, local files only. True when the
// user accepted at least one local item: its "file:" URIs are appended to
// uris in the chooser's order (any other URI is dropped, never handed on).
// False when cancelled, when nothing local was chosen or without a display.
// REQUIRES: main thread. Runs a nested main loop.
bool runFileChooser(const ChooserOptions& options, std::vector<std::string>* uris);

}  // namespace gtk
}  // namespace brivane

#endif  // BRIVANE_PLATFORM_GTK_GTKFILECHOOSER_H_
