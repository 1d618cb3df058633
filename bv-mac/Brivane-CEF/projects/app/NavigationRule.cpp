#include "app/NavigationRule.h"

#include <Poco/String.h>
#include <Poco/URI.h>

namespace brivane {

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
  if (url.empty()) return o;
  try {
    Poco::URI uri(url);
    if (!uri.getUserInfo().empty()) return o;
    uri.normalize();
    o.scheme = Poco::toLower(uri.getScheme());
    o.host = Poco::toLower(uri.getHost());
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
  return path.size() == prefix.size() || prefix.back() == '/' || path[prefix.size()] == '/';
}

NavigationRule::Verdict NavigationRule::judge(const std::string& url) const {
  Origin o = parse(url);
  if (!o.valid) return kRefused;
  if (o.scheme == "file") {
    for (const std::string& page : m_localPagePaths) {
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
