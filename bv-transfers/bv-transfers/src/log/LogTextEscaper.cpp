#include "log/LogTextEscaper.h"

namespace bv_transfers {

namespace {

const char kHex[] = "0123456789ABCDEF";

void appendHex(std::string& out, unsigned char c) {
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 0x0F];
}

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence of two or more bytes that starts
// at text[i] (the ranges of RFC 3629), and its code point; 0 when there is
// none.
size_t sequenceAt(const std::string& text, size_t i, unsigned& codePoint) {
  const size_t n = text.size();
  auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = at(i);
  size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // Range of the second byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    if (lead == 0xE0) lo = 0xA0;  // Overlong below U+0800.
    if (lead == 0xED) hi = 0x9F;  // Surrogates.
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    if (lead == 0xF0) lo = 0x90;  // Overlong below U+10000.
    if (lead == 0xF4) hi = 0x8F;  // Beyond U+10FFFF.
  } else {
    return 0;
  }
  if (i + len > n) return 0;
  if (at(i + 1) < lo || at(i + 1) > hi) return 0;
  for (size_t k = 2; k < len; ++k) {
    if (!isContinuation(at(i + k))) return 0;
  }
  codePoint = lead & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (size_t k = 1; k < len; ++k) codePoint = (codePoint << 6) | (at(i + k) & 0x3F);
  return len;
}

bool isPrintableCodePoint(unsigned cp) {
  if (cp >= 0x80 && cp <= 0x9F) return false;  // C1 controls.
  return cp != 0x2028 && cp != 0x2029;         // Line breaks to some viewers.
}

}  // namespace

std::string escapeLogText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c == '\r') {
      out += "\\r";
      ++i;
      continue;
    }
    if (c == '\n') {
      out += "\\n";
      ++i;
      continue;
    }
    if (c == '\t') {
      out += "\\t";
      ++i;
      continue;
    }
    unsigned codePoint = 0;
    const size_t len = c >= 0x80 ? sequenceAt(text, i, codePoint) : 0;
    if (len == 0) {
      appendHex(out, c);
      ++i;
      continue;
    }
    if (isPrintableCodePoint(codePoint)) {
      out.append(text, i, len);
    } else {
      for (size_t k = 0; k < len; ++k) appendHex(out, static_cast<unsigned char>(text[i + k]));
    }
    i += len;
  }
  return out;
}

}  // namespace bv_transfers
