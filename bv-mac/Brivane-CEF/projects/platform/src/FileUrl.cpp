/*
 * Converts between local paths and file URLs. Towards a URL the path is made absolute, an existing
 * folder gets a closing slash and bytes outside the kept set are escaped. The way back drops
 * scheme and host and decodes the rest.
 */
#include "platform/FileUrl.h"

#include <sys/stat.h>
#include <unistd.h>

#include <Poco/URI.h>

namespace brivane {

namespace {

// Characters a file URL's path keeps as they are; everything else,
// non-ASCII bytes included, is percent-escaped.
bool keptInPath(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '/': case '!': case '$': case '&':
    case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
    case ':': case '@':
      return true;
    default:
      return false;
  }
}

std::string absolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::string cwd;
  if (char* dir = ::getcwd(nullptr, 0)) {
    cwd = dir;
    ::free(dir);
  }
  if (cwd.empty() || cwd.back() != '/') cwd += '/';
  return cwd + path;
}

}  // namespace

void pathToFileUrl(const std::string& path, std::string& out) {
  std::string absolute = absolutePath(path);
  struct stat st;
  // A path that stat cannot find is still converted, just without the slash.
  if (absolute.back() != '/' && ::stat(absolute.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    absolute += '/';
  }
  static const char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  url.reserve(url.size() + absolute.size());
  // Taken as unsigned so that the shift gives a valid index: C3 splits into 12 and 3 and becomes
  // %C3.
  for (unsigned char c : absolute) {
    if (keptInPath(c)) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 0x0F];
    }
  }
  out = url;
}

void fileUrlToPath(const std::string& fileUrl, std::string& out) {
  // Poco throws on a malformed URL, and out is then left unchanged.
  Poco::URI uri(fileUrl);
  std::string decoded;
  Poco::URI::decode(uri.getPathEtc(), decoded);
  out = decoded;
}

}  // namespace brivane
