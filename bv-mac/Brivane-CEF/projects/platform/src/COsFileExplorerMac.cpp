#include "COsFileExplorerMac.h"

#include <sys/stat.h>

#include "gio/DesktopLauncher.h"
#include "platform/UrlPolicy.h"

namespace brivane {

bool COsFileExplorerMac::openFolder(const std::string& path) {
  // Only folders: a file path here would start whatever opens that file.
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return gio::launchDefaultForUri(gio::uriForPath(path));
}

bool COsFileExplorerMac::openURL(const std::string& url) {
  // The page hands these in: local files, scripts and custom scheme
  // handlers never reach the desktop.
  if (!isOpenableUrl(url)) return false;
  return gio::launchDefaultForUri(url);
}

IOsFileExplorer* createOsFileExplorer() { return new COsFileExplorerMac(); }

}  // namespace brivane
