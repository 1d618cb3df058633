#include "log/SecretMasker.h"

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

// Masks "Name: value" header values and JSON values of secret keys.
std::string maskHeadersAndJson(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  std::string::size_type i = 0;
  while (i < in.size()) {
    const bool quoted = in[i] == '"';
    const std::string::size_type nameStart = quoted ? i + 1 : i;
    // A name starts a token: at the text's start or after a non-name char.
    if (!quoted && (!isNameChar(in[i]) || (i > 0 && isNameChar(in[i - 1])))) {
      out += in[i++];
      continue;
    }
    std::string::size_type nameEnd = nameStart;
    while (nameEnd < in.size() && isNameChar(in[nameEnd])) ++nameEnd;
    const std::string::size_type nameLen = nameEnd - nameStart;
    if (nameLen == 0) {
      out += in[i++];
      continue;
    }
    if (quoted) {
      // JSON key: "key" <ws> : <ws> value
      if (nameEnd >= in.size() || in[nameEnd] != '"' ||
          !isSecretJsonKey(in, nameStart, nameLen)) {
        out.append(in, i, nameEnd - i);
        i = nameEnd;
        continue;
      }
      std::string::size_type p = nameEnd + 1;
      while (p < in.size() && std::isspace(static_cast<unsigned char>(in[p]))) ++p;
      if (p >= in.size() || in[p] != ':') {
        out.append(in, i, p - i);
        i = p;
        continue;
      }
      ++p;
      while (p < in.size() && std::isspace(static_cast<unsigned char>(in[p]))) ++p;
      out.append(in, i, p - i);
      if (p < in.size() && in[p] == '"') {
        std::string::size_type q = p + 1;
        while (q < in.size() && in[q] != '"') q += (in[q] == '\\') ? 2 : 1;
        out += '"';
        out += kSecretMask;
        if (q < in.size()) out += '"';
        i = q < in.size() ? q + 1 : in.size();
      } else if (in.compare(p, 4, "null") == 0) {
        i = p;
      } else {
        std::string::size_type q = p;
        while (q < in.size() && std::strchr(",}] \t\r\n", in[q]) == nullptr) ++q;
        if (q > p) out += kSecretMask;
        i = q;
      }
      continue;
    }
    // Header: Name <blanks> : <blanks> value up to the end of the line.
    std::string::size_type p = nameEnd;
    while (p < in.size() && isBlank(in[p])) ++p;
    if (p >= in.size() || in[p] != ':' || !isSecretHeaderName(in, nameStart, nameLen)) {
      out.append(in, i, nameEnd - i);
      i = nameEnd;
      continue;
    }
    ++p;
    while (p < in.size() && isBlank(in[p])) ++p;
    out.append(in, i, p - i);
    std::string::size_type q = p;
    while (q < in.size() && in[q] != '\r' && in[q] != '\n') ++q;
    if (q > p) out += kSecretMask;
    i = q;
  }
  return out;
}

// Masks the user information after "scheme://". Every search is bounded by
// the URL's authority, so the work stays linear in the text's length.
std::string maskUserInfo(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  std::string::size_type i = 0;
  while (i < in.size()) {
    const std::string::size_type sep = in.find("://", i);
    if (sep == std::string::npos) break;
    const std::string::size_type start = sep + 3;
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

// Masks the value of every name=value pair after a '?' in a URL token; a
// '?' whose token holds no '=' is not a query. Linear in the text's length.
std::string maskQueryValues(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  std::string::size_type i = 0;
  while (i < in.size()) {
    const char c = in[i];
    out += c;
    ++i;
    if (c != '?') continue;
    std::string::size_type end = i;
    bool hasValue = false;
    for (; end < in.size() && !endsUrl(in[end]) && in[end] != '#'; ++end) {
      if (in[end] == '=') hasValue = true;
    }
    if (!hasValue) continue;
    bool inValue = false;
    for (; i < end; ++i) {
      const char q = in[i];
      if (q == '&') {
        inValue = false;
        out += q;
      } else if (inValue) {
        continue;  // Part of a masked value.
      } else if (q == '=') {
        inValue = true;
        out += q;
        if (i + 1 < end && in[i + 1] != '&') out += kSecretMask;
      } else {
        out += q;
      }
    }
  }
  return out;
}

}  // namespace

std::string maskSecrets(const std::string& text) {
  return maskQueryValues(maskUserInfo(maskHeadersAndJson(text)));
}

}  // namespace bv_transfers
