#include "log/SecretMasker.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace bv_transfers {

const char kSecretMask[] = "***";

namespace {

const char* const kSecretHeaders[] = {"authorization", "proxy-authorization", "cookie",
                                      "set-cookie", "x-bv-auth-token"};
const char* const kSecretJsonKeys[] = {"token", "password"};

bool isNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
}

bool equalsNoCase(const std::string& text, std::string::size_type pos, const char* word) {
  const std::string::size_type len = std::strlen(word);
  if (pos + len > text.size()) return false;
  for (std::string::size_type i = 0; i < len; ++i) {
    if (std::tolower(static_cast<unsigned char>(text[pos + i])) != word[i]) return false;
  }
  return true;
}

bool isSecretHeaderName(const std::string& text, std::string::size_type pos,
                        std::string::size_type len) {
  for (const char* name : kSecretHeaders) {
    if (std::strlen(name) == len && equalsNoCase(text, pos, name)) return true;
  }
  return false;
}

bool isSecretJsonKey(const std::string& text, std::string::size_type pos,
                     std::string::size_type len) {
  for (const char* key : kSecretJsonKeys) {
    if (std::strlen(key) == len && equalsNoCase(text, pos, key)) return true;
  }
  return isSecretHeaderName(text, pos, len);
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Ends a URL token: white space, quotes, angle brackets.
bool endsUrl(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0 || c == '"' || c == '\'' ||
         c == '<' || c == '>';
}

using size_type = std::string::size_type;

// Length of a quote opening at i: 1 for '"', 2 for an escaped '\"' (JSON or
// a header quoted inside a JSON string), 0 for none.
size_type quoteAt(const std::string& in, size_type i) {
  if (i >= in.size()) return 0;
  if (in[i] == '"') return 1;
  if (in[i] == '\\' && i + 1 < in.size() && in[i + 1] == '"') return 2;
  return 0;
}

// Where the string opened by a quote of length qlen ends, scanning from p:
// the position of its closing quote, or in.size(). With stopAtLineEnd a raw
// line end also ends it (a header value).
size_type quotedEnd(const std::string& in, size_type p, size_type qlen, bool stopAtLineEnd) {
  const size_type n = in.size();
  size_type q = p;
  while (q < n) {
    const char c = in[q];
    if (stopAtLineEnd && (c == '\r' || c == '\n')) return q;
    if (qlen == 1) {
      if (c == '"') return q;
      q += c == '\\' ? 2 : 1;
      continue;
    }
    // Escaped once: '\"' closes; '\\' is an escape of the inner string, so
    // it and the (escaped) character after it belong to the value.
    if (c == '\\' && q + 1 < n && in[q + 1] == '"') return q;
    if (c == '\\' && q + 1 < n && in[q + 1] == '\\') {
      q += 2;
      if (q < n) q += in[q] == '\\' ? 2 : 1;
      continue;
    }
    q += c == '\\' ? 2 : 1;
  }
  return n;
}

// True when in[i] is the letter of an escape such as "\n" in quoted text.
bool isEscapeLetter(const std::string& in, size_type i) {
  return i >= 1 && in[i - 1] == '\\' && std::strchr("nrt", in[i]) != nullptr;
}

// True when a name may start at i: at the text's start, after a non-name
// char, or right after an escape such as "\n".
bool startsToken(const std::string& in, size_type i) {
  if (isEscapeLetter(in, i)) return false;
  return i == 0 || !isNameChar(in[i - 1]) || isEscapeLetter(in, i - 1);
}

// Masks "Name: value" header values and JSON values of secret keys, also
// where they stand inside a quoted string or JSON escaped into a string.
std::string maskHeadersAndJson(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  size_type i = 0;
  while (i < in.size()) {
    const size_type qlen = quoteAt(in, i);
    if (qlen == 0 && (!isNameChar(in[i]) || !startsToken(in, i))) {
      out += in[i++];
      continue;
    }
    const size_type nameStart = i + qlen;
    size_type nameEnd = nameStart;
    while (nameEnd < in.size() && isNameChar(in[nameEnd])) ++nameEnd;
    const size_type nameLen = nameEnd - nameStart;
    if (qlen != 0) {
      // JSON key: "key" <ws> : <ws> value, with the same kind of quote.
      // Anything else: keep the quote and look at the name as a header.
      if (nameLen == 0 || quoteAt(in, nameEnd) != qlen ||
          !isSecretJsonKey(in, nameStart, nameLen)) {
        out.append(in, i, qlen);
        i = nameStart;
        continue;
      }
      size_type p = nameEnd + qlen;
      while (p < in.size() && std::isspace(static_cast<unsigned char>(in[p]))) ++p;
      if (p >= in.size() || in[p] != ':') {
        out.append(in, i, p - i);
        i = p;
        continue;
      }
      ++p;
      while (p < in.size() && std::isspace(static_cast<unsigned char>(in[p]))) ++p;
      out.append(in, i, p - i);
      if (quoteAt(in, p) == qlen) {
        const size_type q = quotedEnd(in, p + qlen, qlen, false);
        out.append(in, p, qlen);
        out += kSecretMask;
        if (q < in.size()) out.append(in, q, qlen);
        i = q < in.size() ? q + qlen : in.size();
      } else if (in.compare(p, 4, "null") == 0) {
        i = p;
      } else {
        const char* const stops = qlen == 1 ? ",}] \t\r\n" : ",}] \t\r\n\\\"";
        size_type q = p;
        while (q < in.size() && std::strchr(stops, in[q]) == nullptr) ++q;
        if (q > p) out += kSecretMask;
        i = q;
      }
      continue;
    }
    // Header: Name <blanks> : <blanks> value up to the end of the line, or
    // up to the closing quote when the name opens a quoted string.
    size_type p = nameEnd;
    while (p < in.size() && isBlank(in[p])) ++p;
    if (p >= in.size() || in[p] != ':' || !isSecretHeaderName(in, nameStart, nameLen)) {
      out.append(in, i, nameEnd - i);
      i = nameEnd;
      continue;
    }
    ++p;
    while (p < in.size() && isBlank(in[p])) ++p;
    out.append(in, i, p - i);
    // The quote the value stands in: the one before the name, or, after an
    // escape such as "\n" (only found in quoted text), the one its
    // backslash belongs to ("\\n" is escaped once more).
    size_type quote = 0;
    if (nameStart >= 2 && quoteAt(in, nameStart - 2) == 2) {
      quote = 2;
    } else if (nameStart >= 1 && in[nameStart - 1] == '"') {
      quote = 1;
    } else if (nameStart >= 1 && isEscapeLetter(in, nameStart - 1)) {
      quote = nameStart >= 3 && in[nameStart - 3] == '\\' ? 2 : 1;
    }
    size_type q = p;
    if (quote != 0) {
      q = quotedEnd(in, p, quote, true);
    } else {
      while (q < in.size() && in[q] != '\r' && in[q] != '\n') ++q;
    }
    if (q > p) out += kSecretMask;
    i = q;
  }
  return out;
}

// Masks the user information after "scheme://" (or "scheme:\/\/" inside a
// JSON string). Every search is bounded by the URL's authority, so the work
// stays linear in the text's length.
std::string maskUserInfo(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  std::string::size_type i = 0;
  // Next plain and escaped separators at or after i; each is searched for
  // again only once passed.
  std::string::size_type plain = in.find("://");
  std::string::size_type escaped = in.find(":\\/\\/");
  while (i < in.size()) {
    if (plain != std::string::npos && plain < i) plain = in.find("://", i);
    if (escaped != std::string::npos && escaped < i) escaped = in.find(":\\/\\/", i);
    const std::string::size_type sep = std::min(plain, escaped);
    if (sep == std::string::npos) break;
    const std::string::size_type start = sep + (sep == plain ? 3 : 5);
    std::string::size_type end = start;
    std::string::size_type at = std::string::npos;
    for (; end < in.size() && !endsUrl(in[end]) && std::strchr("/?#", in[end]) == nullptr; ++end) {
      if (in[end] == '@') at = end;
    }
    out.append(in, i, start - i);
    if (at != std::string::npos) {
      out += kSecretMask;
      i = at;  // Keeps the '@'.
    } else {
      i = start;
    }
  }
  out.append(in, i, std::string::npos);
  return out;
}

// Length of the backslashes at i and the quote they escape (an escaped
// quote, escaped once or more), or 0; run is set to the backslashes' end.
size_type escapedQuoteAt(const std::string& in, size_type i, size_type& run) {
  run = i;
  while (run < in.size() && in[run] == '\\') ++run;
  return run > i && run < in.size() && in[run] == '"' ? run + 1 - i : 0;
}

// End of the query starting at i: white space, a quote, an angle bracket or
// '#'. An escaped quote ends it where JSON goes on after it (the end of the
// string holding the URL); elsewhere it is a quote inside a value.
size_type queryEnd(const std::string& in, size_type i) {
  while (i < in.size() && !endsUrl(in[i]) && in[i] != '#') {
    if (in[i] != '\\') {
      ++i;
      continue;
    }
    size_type run;
    const size_type len = escapedQuoteAt(in, i, run);
    if (len == 0) {
      i = run;
      continue;
    }
    const size_type next = i + len;
    if (next >= in.size() || endsUrl(in[next]) || std::strchr(",:}]\\#", in[next]) != nullptr) {
      return i;
    }
    i = next;
  }
  return i;
}

// Masks the value of every name=value pair after a '?' in a URL token ('&'
// and ';' separate pairs), or the whole query when it holds no '='.
// Escaped quotes are kept as they stand, so JSON around stays whole.
// Linear in the text's length.
std::string maskQueryValues(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  size_type i = 0;
  while (i < in.size()) {
    const char c = in[i];
    out += c;
    ++i;
    if (c != '?') continue;
    const size_type end = queryEnd(in, i);
    if (end == i) continue;
    const bool hasValue = std::find(in.begin() + static_cast<std::ptrdiff_t>(i),
                                    in.begin() + static_cast<std::ptrdiff_t>(end),
                                    '=') != in.begin() + static_cast<std::ptrdiff_t>(end);
    bool inValue = !hasValue;
    if (!hasValue) out += kSecretMask;
    while (i < end) {
      const char q = in[i];
      size_type run = i;
      const size_type quoteLen = q == '\\' ? escapedQuoteAt(in, i, run) : 0;
      if (quoteLen != 0) {
        out.append(in, i, quoteLen);
        i += quoteLen;
        continue;
      }
      if (q == '\\') {
        if (!inValue) out.append(in, i, run - i);
        i = run;
        continue;
      }
      if (hasValue && (q == '&' || q == ';')) {
        inValue = false;
        out += q;
      } else if (inValue) {
        // Part of a masked value.
      } else if (q == '=') {
        inValue = true;
        out += q;
        if (i + 1 < end && in[i + 1] != '&' && in[i + 1] != ';') out += kSecretMask;
      } else {
        out += q;
      }
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string maskSecrets(const std::string& text) {
  return maskQueryValues(maskUserInfo(maskHeadersAndJson(text)));
}

}  // namespace bv_transfers
