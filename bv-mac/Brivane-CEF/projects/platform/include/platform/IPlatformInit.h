#ifndef BRIVANE_PLATFORM_IPLATFORMINIT_H_
#define BRIVANE_PLATFORM_IPLATFORMINIT_H_

#include <string>

namespace brivane {

class IPlatformInit {
 public:
  virtual ~IPlatformInit() = default;
  // Starts the crash reporter (once per process) and announces the send and
  // share services, which the installed desktop entry carries.
  virtual void init() = 0;
};

struct PlatformInitConfig {
  // The application-data folder (ending in a slash): the logs are read and
  // the crash reports written there.
  std::string appDataDir;
  // Where crash reports are sent (http or https); empty: kept locally only.
  std::string crashReportUrl;
};

// Caller owns the result.
IPlatformInit* createPlatformInit(const PlatformInitConfig& config);

}  // namespace brivane

#endif  // BRIVANE_PLATFORM_IPLATFORMINIT_H_
