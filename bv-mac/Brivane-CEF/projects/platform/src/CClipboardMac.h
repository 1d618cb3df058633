#ifndef BRIVANE_PLATFORM_CCLIPBOARDMAC_H_
#define BRIVANE_PLATFORM_CCLIPBOARDMAC_H_

#include "gtk/GtkClipboardText.h"
#include "platform/IClipboard.h"

namespace brivane {

// The clipboard is looked up once, at construction.
class CClipboardMac : public IClipboard {
 public:
  bool setText(const std::string& text) override;

 private:
  gtk::ClipboardText m_clipboard;
};

}  // namespace brivane

#endif  // BRIVANE_PLATFORM_CCLIPBOARDMAC_H_
