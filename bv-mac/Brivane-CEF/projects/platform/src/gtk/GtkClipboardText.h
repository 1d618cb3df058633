#ifndef BRIVANE_PLATFORM_GTK_GTKCLIPBOARDTEXT_H_
#define BRIVANE_PLATFORM_GTK_GTKCLIPBOARDTEXT_H_

#include <string>

namespace brivane {
namespace gtk {

// The desktop's CLIPBOARD selection. REQUIRES: main thread.
class ClipboardText {
 public:
  ClipboardText();  // finds the clipboard; none without a display
  bool available() const { return m_clipboard != nullptr; }
  // Takes the selection with text and hands it to a clipboard manager,
  // where one runs, so that it outlives the process. False without one.
  bool setText(const std::string& text);

 private:
  void* m_clipboard;  // GtkClipboard*, owned by GTK
};

}  // namespace gtk
}  // namespace brivane

#endif  // BRIVANE_PLATFORM_GTK_GTKCLIPBOARDTEXT_H_
