/*
 * Converts between UTF-8, wide text and the UTF-16 held in str_. Decoders read one code point and
 * advance the index; appenders write it in the target form. Malformed UTF-8 and lone surrogates
 * become U+FFFD instead of an error when decoded.
 */
#include "include/internal/cef_string.h"

namespace {

const char32_t kReplacement = 0xFFFD;

bool IsScalar(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Decodes one UTF-8 sequence at s[i]; advances i. Overlong forms,
// surrogates and truncated sequences give U+FFFD for their first byte.
char32_t DecodeUtf8(const std::string& s, size_t& i) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  size_t n;
  char32_t c;
  if (b < 0x80) {
    ++i;
    return b;
  } else if ((b & 0xE0) == 0xC0) {
    n = 1;
    c = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    n = 2;
    c = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    n = 3;
    c = b & 0x07;
  } else {
    ++i;
    return kReplacement;
  }
  // The last continuation byte sits at i + n. For "a\xE2\x82" at i = 1, n is 2 and 3 >= 3, so E2
  // gives one U+FFFD; 82 is then decoded alone and gives another.
  if (i + n >= s.size()) {
    ++i;
    return kReplacement;
  }
  for (size_t k = 1; k <= n; ++k) {
    unsigned char cb = static_cast<unsigned char>(s[i + k]);
    if ((cb & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    c = (c << 6) | (cb & 0x3F);
  }
  // The smallest value that needs n continuation bytes; ASCII has returned already, so entry 0 is
  // not reached. C0 AF decodes to 0x2F, below 0x80, and is refused as overlong.
  static const char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (c < kMin[n] || !IsScalar(c)) {
    ++i;
    return kReplacement;
  }
  i += n + 1;
  return c;
}

// Does not check c, so it relies on DecodeUtf16 giving only scalar values. U+00E9 becomes C3 A9.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void AppendUtf16(std::u16string& out, char32_t c) {
  if (!IsScalar(c)) c = kReplacement;
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    // The 20 bits left are split into two halves of ten: U+1F600 leaves 0xF600, which gives D83D
    // and DE00.
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

// Decodes one UTF-16 unit or pair at s[i]; a lone surrogate gives U+FFFD.
char32_t DecodeUtf16(const std::u16string& s, size_t& i) {
  char16_t u = s[i++];
  if (u >= 0xD800 && u <= 0xDBFF && i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
    char32_t c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (s[i] - 0xDC00);
    ++i;
    return c;
  }
  if (u >= 0xD800 && u <= 0xDFFF) return kReplacement;
  return u;
}

}  // namespace

void CefString::FromString(const std::string& utf8) {
  str_.clear();
  // Enough for any input, as no UTF-8 sequence yields more UTF-16 units than it has bytes.
  str_.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) AppendUtf16(str_, DecodeUtf8(utf8, i));
}

void CefString::FromWString(const std::wstring& wide) {
  str_.clear();
  str_.reserve(wide.size());
  for (wchar_t w : wide) {
    // Where wchar_t has 16 bits the text is already UTF-16. AppendUtf16 would turn each half of a
    // surrogate pair into U+FFFD, so units are copied as they are.
    if (sizeof(wchar_t) == 2) {
      str_ += static_cast<char16_t>(w);
    } else {
      AppendUtf16(str_, static_cast<char32_t>(w));
    }
  }
}

std::string CefString::ToString() const {
  std::string out;
  out.reserve(str_.size());
  for (size_t i = 0; i < str_.size();) AppendUtf8(out, DecodeUtf16(str_, i));
  return out;
}

std::wstring CefString::ToWString() const {
  std::wstring out;
  out.reserve(str_.size());
  for (size_t i = 0; i < str_.size();) out += static_cast<wchar_t>(DecodeUtf16(str_, i));
  return out;
}
