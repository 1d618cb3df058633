/*
 * Hands text to the GTK clipboard wrapper and returns its result.
 */
#include "CClipboardMac.h"

namespace brivane {

bool CClipboardMac::setText(const std::string& text) { return m_clipboard.setText(text); }

IClipboard* createClipboard() { return new CClipboardMac(); }

}  // namespace brivane
