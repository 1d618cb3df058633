#ifndef BRIVANE_PLATFORM_COSFILEEXPLORERMAC_H_
#define BRIVANE_PLATFORM_COSFILEEXPLORERMAC_H_

#include "platform/IOsFileExplorer.h"

namespace brivane {

// Folders go to the desktop's file manager and URLs to the default browser,
// both through GIO.
class COsFileExplorerMac : public IOsFileExplorer {
 public:
  bool openFolder(const std::string& path) override;
  bool openURL(const std::string& url) override;
};

}  // namespace brivane

#endif  // BRIVANE_PLATFORM_COSFILEEXPLORERMAC_H_
