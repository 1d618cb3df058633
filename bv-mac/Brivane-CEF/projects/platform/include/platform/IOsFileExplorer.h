#ifndef BRIVANE_PLATFORM_IOSFILEEXPLORER_H_
#define BRIVANE_PLATFORM_IOSFILEEXPLORER_H_

#include <string>

namespace brivane {

class IOsFileExplorer {
 public:
  virtual ~IOsFileExplorer() = default;
  // Opens the folder in the desktop's file manager; true once asked.
  virtual bool openFolder(const std::string& path) = 0;
  // Opens an http or https URL in the user's default browser; any other
  // scheme, or a text that is no URL, is refused with false.
  virtual bool openURL(const std::string& url) = 0;
};

// Caller owns the result.
IOsFileExplorer* createOsFileExplorer();

}  // namespace brivane

#endif  // BRIVANE_PLATFORM_IOSFILEEXPLORER_H_
