/*
 * Makes text fit for a one-line log entry: one function replaces unprintable bytes by escapes, the
 * other shortens long text at a character boundary. The escaper walks the bytes once, handles
 * ASCII itself and asks utf8SequenceAt about everything from 0x80 up. Neither function keeps state
 * or calls the other, so the caller decides the order.
 */
#include "log/LogTextEscaper.h"

namespace brivane {

namespace {

// Length of the well-formed UTF-8 sequence starting at text[i] (shortest
// form, no surrogates, at most U+10FFFF), or 0.
std::string::size_type utf8SequenceAt(const std::string& text, std::string::size_type i) {
  const unsigned char b0 = static_cast<unsigned char>(text[i]);
  std::string::size_type len;
  // Only the second byte's range depends on the first: the narrowed limits refuse overlong forms
  // (E0, F0), surrogates (ED) and values above U+10FFFF (F4). ED A0 80 fails because A0 is above
  // 9F.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused here, before the loop could read past it.
  if (i + len > text.size()) return 0;
  for (std::string::size_type k = 1; k < len; ++k) {
    const unsigned char b = static_cast<unsigned char>(text[i + k]);
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0;
  }
  return len;
}

void appendHexEscape(std::string& out, unsigned char b) {
  static const char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 0x0F];
}

}  // namespace

std::string escapeLogText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::string::size_type i = 0;
  while (i < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b < 0x7F) {
      out += static_cast<char>(b);
      ++i;
    } else if (b == '\r') {
      out += "\\r";
      ++i;
    } else if (b == '\n') {
      out += "\\n";
      ++i;
    } else if (b == '\t') {
      out += "\\t";
      ++i;
    } else if (b < 0x80) {
      appendHexEscape(out, b);  // C0 control or DEL.
      ++i;
    } else {
      const std::string::size_type len = utf8SequenceAt(text, i);
      // U+0080 to U+009F (C2 80 to C2 9F) are the C1 controls.
      const bool c1 = len == 2 && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
      if (len == 0 || c1) {
        // Only one byte is consumed, so the next is judged afresh and a valid character right
        // after a bad byte survives.
        appendHexEscape(out, b);
        ++i;
      } else {
        out.append(text, i, len);
        i += len;
      }
    }
  }
  return out;
}

std::string capLogText(const std::string& text, std::string::size_type maxBytes) {
  if (text.size() <= maxBytes) return text;
  // text[cut] is the first byte dropped. With a four-byte character at offset 4 and maxBytes 7,
  // cut steps from 7 to 4 and the character goes whole. Three steps suffice for valid UTF-8 and
  // bound the loss on malformed text.
  std::string::size_type cut = maxBytes;
  // Back off continuation bytes so that no sequence is split.
  for (int k = 0; k < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++k) {
    --cut;
  }
  // The notice comes on top of maxBytes, so the result can be longer than the cap.
  return text.substr(0, cut) + " [cut, " + std::to_string(text.size()) + " bytes in all]";
}

}  // namespace brivane
