#ifndef BRIVANE_PLATFORM_GTK_GTKMESSAGEDIALOGS_H_
#define BRIVANE_PLATFORM_GTK_GTKMESSAGEDIALOGS_H_

#include <string>

namespace brivane {
namespace gtk {

enum class MessageLevel { kCaution, kStop, kPlain };

// Shows text with an OK button and returns at once; the dialog destroys
// itself when answered. False without a display. REQUIRES: main thread.
bool showNotice(const std::string& text);

// Modal "Yes"/"No" question; true for "Yes". Without a display: false.
// REQUIRES: main thread. Runs a nested main loop.
bool askYesNo(const std::string& text, MessageLevel level);

}  // namespace gtk
}  // namespace brivane

#endif  // BRIVANE_PLATFORM_GTK_GTKMESSAGEDIALOGS_H_
