/*
 * Sorts a URL by parsing it into scheme, host, port and path and comparing these with the
 * application URL and the local page paths, which the constructor parses the same way. parse
 * returns an Origin with valid false for whatever it does not accept, and judge refuses that
 * before comparing anything. An early return in parse is therefore a refusal.
 */
#include "app/NavigationRule.h"

#include <Poco/String.h>
#include <Poco/URI.h>

namespace brivane {

namespace {

// Poco decodes the path before it is compared, so "/app%2Fx" would count as
// below "/app". The browser keeps an encoded slash or dot as it is, so a URL
// whose path (before "?" and "#") holds an encoded "/" or an encoded dot
// segment is refused outright.
bool hasEncodedSeparator(const std::string& url) {
  // Lower case makes "%2F" and "%2f" one case, and the cut leaves encoded slashes in a query or
  // fragment alone.
  const std::string raw = Poco::toLower(url.substr(0, url.find_first_of("?#")));
  if (raw.find("%2f") != std::string::npos) return true;
  std::string::size_type start = 0;
  while (start <= raw.size()) {
    std::string::size_type end = raw.find('/', start);
    if (end == std::string::npos) end = raw.size();
    std::string segment = raw.substr(start, end - start);
    if (segment.find("%2e") != std::string::npos) {
      // "%2e." becomes ".." and is refused, while "a%2ebin" becomes "a.bin" and passes.
      Poco::replaceInPlace(segment, std::string("%2e"), std::string("."));
      if (segment == "." || segment == "..") return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

NavigationRule::NavigationRule(const std::string& appUrl, const std::vector<std::string>& localPages)
    : m_appUrl(appUrl), m_app(parse(appUrl)) {
  if (m_app.valid && m_app.scheme != "http" && m_app.scheme != "https") m_app.valid = false;
  for (const std::string& page : localPages) {
    Origin o = parse(page);
    if (o.valid && o.scheme == "file" && !o.path.empty()) m_localPagePaths.push_back(o.path);
  }
}

NavigationRule::Origin NavigationRule::parse(const std::string& url) {
  Origin o;
  if (url.empty() || hasEncodedSeparator(url)) return o;
  try {
    Poco::URI uri(url);
    if (!uri.getUserInfo().empty()) return o;
    // Resolves dot segments, so "/app/../admin" is compared as "/admin".
    uri.normalize();
    o.scheme = Poco::toLower(uri.getScheme());
    o.host = Poco::toLower(uri.getHost());
    // Gives the scheme's default when the URL names no port, so ":443" changes nothing for https.
    o.port = uri.getPort();
    o.path = uri.getPath();
    if (o.scheme.empty()) return o;
    if (o.scheme == "file") {
      // Only local files: "file:///p" or "file://localhost/p".
      if (!o.host.empty() && o.host != "localhost") return o;
    } else if (o.host.empty()) {
      return o;
    }
    if (o.path.empty()) o.path = "/";
    o.valid = true;
  } catch (const std::exception&) {
    o.valid = false;
  }
  return o;
}

bool NavigationRule::underPath(const std::string& path, const std::string& prefix) {
  if (prefix.empty() || prefix == "/") return true;
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  // With the prefix "/app", the next character of "/app/x" is a slash and matches; in "/apps" it
  // is "s" and does not.
  return path.size() == prefix.size() || prefix.back() == '/' || path[prefix.size()] == '/';
}

NavigationRule::Verdict NavigationRule::judge(const std::string& url) const {
  Origin o = parse(url);
  if (!o.valid) return kRefused;
  if (o.scheme == "file") {
    for (const std::string& page : m_localPagePaths) {
      // Query and fragment are not part of path, so "error.html#database" still matches.
      if (o.path == page) return kLocalPage;
    }
    return kRefused;
  }
  if (!m_app.valid) return kRefused;
  if (o.scheme != m_app.scheme || o.host != m_app.host || o.port != m_app.port) return kRefused;
  return underPath(o.path, m_app.path) ? kAppPage : kSameSite;
}

std::string joinAppUrl(const std::string& baseUrl, const std::string& appPath) {
  if (baseUrl.empty()) return std::string();
  if (!appPath.empty() && appPath.front() == '/' && baseUrl.back() == '/') {
    return baseUrl + appPath.substr(1);
  }
  return baseUrl + appPath;
}

}  // namespace brivane
