#ifndef BRIVANE_BRIDGE_IWEB_APP_LIFE_CYCLE_CALLBACK_H_
#define BRIVANE_BRIDGE_IWEB_APP_LIFE_CYCLE_CALLBACK_H_

#include "include/cef_base.h"

namespace brivane {

// How the native-app bridge tells the client handler of the page's
// start-up and exit. UI thread only.
class IWebAppLifeCycleCallback : public virtual CefBaseRefCounted {
 public:
  ~IWebAppLifeCycleCallback() override {}
  // The page reports that it is ready.
  virtual void onStartup() = 0;
  // The page asks the application to quit.
  virtual void onShutdown() = 0;
};

}  // namespace brivane

#endif  // BRIVANE_BRIDGE_IWEB_APP_LIFE_CYCLE_CALLBACK_H_
