#include "text/Utf8Text.h"

namespace brivane {
namespace text {

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";

// Length of the well-formed sequence at data[i], or 0 (RFC 3629, table 3-7
// of the Unicode standard).
size_t sequenceLength(const std::string& data, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(data[k]); };
  const unsigned char b0 = byte(i);
  const size_t left = data.size() - i;
  if (b0 < 0x80) return 1;
  auto cont = [&](size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return k < left && byte(i + k) >= lo && byte(i + k) <= hi;
  };
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (b0 == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (b0 == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (b0 >= 0xF1 && b0 <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (b0 == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

}  // namespace

std::string validUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t length = sequenceLength(text, i);
    if (length == 0) {
      out += kReplacement;
      ++i;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}

std::string utf8Tail(const std::string& data, size_t maxBytes) {
  size_t start = data.size() > maxBytes ? data.size() - maxBytes : 0;
  if (start > 0) {
    // Continuation bytes (10xxxxxx) at the cut belong to a character whose
    // lead byte was cut off; a character is at most 4 bytes long.
    for (int skipped = 0; skipped < 3 && start < data.size(); ++skipped) {
      if ((static_cast<unsigned char>(data[start]) & 0xC0) != 0x80) break;
      ++start;
    }
  }
  return validUtf8(data.substr(start));
}

}  // namespace text
}  // namespace brivane
