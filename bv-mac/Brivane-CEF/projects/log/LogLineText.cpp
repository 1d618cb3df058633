#include "log/LogLineText.h"

#include "log/LogTextEscaper.h"

namespace brivane {

std::string capLogText(const std::string& text, std::string::size_type maxBytes) {
  if (text.size() <= maxBytes) return text;
  std::string::size_type cut = maxBytes;
  // Back off continuation bytes so that no sequence is split.
  for (int k = 0; k < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++k) {
    --cut;
  }
  return text.substr(0, cut) + " [cut, " + std::to_string(text.size()) + " bytes in all]";
}

std::string appLogLineText(const std::string& text) {
  return bv_transfers::escapeLogText(capLogText(text, kMaxLogTextBytes));
}

}  // namespace brivane
