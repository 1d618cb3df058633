#ifndef BRIVANE_PLATFORM_GTK_GTKSESSION_H_
#define BRIVANE_PLATFORM_GTK_GTKSESSION_H_

#include <string>

namespace brivane {
namespace gtk {

// Initialises GTK on first call; true when a display could be opened.
// REQUIRES: main thread (GTK is used from that thread only).
bool ensureGtk();

// text with every invalid UTF-8 sequence replaced, as GTK and D-Bus accept
// nothing else.
std::string validUtf8(const std::string& text);

}  // namespace gtk
}  // namespace brivane

#endif  // BRIVANE_PLATFORM_GTK_GTKSESSION_H_
