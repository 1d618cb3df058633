#ifndef BRIVANE_APP_NAVIGATION_RULE_H_
#define BRIVANE_APP_NAVIGATION_RULE_H_

#include <string>
#include <vector>

namespace brivane {

// Where the main frame of the main browser may go, and which pages get the
// bridges. URLs are compared parsed, never as text: the scheme, the host
// (case-insensitive) and the port must equal the application URL's, and a
// path prefix counts only up to a segment boundary ("/app" covers "/app"
// and "/app/x", not "/apps"). A URL with user info, an empty or unparsable
// URL, and every URL when the application URL itself is empty or
// unparsable, are refused; only the local pages stay allowed then.
class NavigationRule {
 public:
  enum Verdict {
    kRefused = 0,
    kAppPage,    // below the application URL
    kSameSite,   // same scheme, host and port, outside the application path
    kLocalPage,  // one of the local pages (query and fragment allowed)
  };

  // localPages: file URLs of the pages shipped with the application.
  NavigationRule(const std::string& appUrl, const std::vector<std::string>& localPages);

  Verdict judge(const std::string& url) const;

  // Bridges answer pages of the application and the local pages only.
  bool mayUseBridges(const std::string& url) const {
    Verdict v = judge(url);
    return v == kAppPage || v == kLocalPage;
  }

  const std::string& appUrl() const { return m_appUrl; }

 private:
  struct Origin {
    bool valid = false;
    std::string scheme;
    std::string host;  // lower case
    unsigned port = 0;
    std::string path;  // normalised, percent-decoded
  };
  static Origin parse(const std::string& url);
  static bool underPath(const std::string& path, const std::string& prefix);

  std::string m_appUrl;
  Origin m_app;
  std::vector<std::string> m_localPagePaths;  // decoded paths of the local pages
};

// "<base><path>", with one slash where base ends and path begins with one.
std::string joinAppUrl(const std::string& baseUrl, const std::string& appPath);

}  // namespace brivane

#endif  // BRIVANE_APP_NAVIGATION_RULE_H_
