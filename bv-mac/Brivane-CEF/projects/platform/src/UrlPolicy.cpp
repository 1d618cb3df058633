/*
 * Decides whether a URL may be opened: isOpenableUrl refuses bytes outside printable ASCII, then
 * takes the scheme from urlScheme and lets Poco parse the URL to find a host.
 */
#include "platform/UrlPolicy.h"

#include <Poco/String.h>
#include <Poco/Exception.h>
#include <Poco/URI.h>

namespace brivane {

std::string urlScheme(const std::string& url) {
  // RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
  size_t i = 0;
  while (i < url.size()) {
    char c = url[i];
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (c == ':') break;
    if (!alpha && !(i > 0 && other)) return std::string();
    ++i;
  }
  // A colon at index 0 or no colon at all means no scheme: ":x" stops with i at 0, while "http"
  // runs to i = 4, its size.
  if (i == 0 || i >= url.size()) return std::string();
  return Poco::toLower(url.substr(0, i));
}

bool isOpenableUrl(const std::string& url) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  std::string scheme = urlScheme(url);
  if (scheme != "http" && scheme != "https") return false;
  try {
    Poco::URI uri(url);
    return !uri.getHost().empty();
  } catch (const Poco::Exception&) {
    return false;
  }
}

}  // namespace brivane
