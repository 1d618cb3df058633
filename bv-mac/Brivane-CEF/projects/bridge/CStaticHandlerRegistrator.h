#ifndef BRIVANE_BRIDGE_CSTATIC_HANDLER_REGISTRATOR_H_
#define BRIVANE_BRIDGE_CSTATIC_HANDLER_REGISTRATOR_H_

#include <exception>
#include <memory>
#include <string>

#include "bridge/CQueryHandlersRegistry.h"
#include "log/AppLog.h"

namespace brivane {

// Registers one bridge of class Bridge under name: a new instance when
// createInstance is set, else a null entry (the name alone). A
// std::exception on the way is logged and leaves nothing under name, so the
// next registrations go on. Holds nothing.
template <class Bridge>
class CStaticHandlerRegistrator {
 public:
  CStaticHandlerRegistrator(const std::string& name, bool createInstance) {
    BRIVANE_LOG_INFO("Registering query handler for name " << name);
    try {
      std::unique_ptr<Bridge> handler(createInstance ? new Bridge() : nullptr);
      // registerHandler owns it from here on, also when it throws.
      CQueryHandlersRegistry::getInstance()->registerHandler(name, handler.release());
    } catch (const std::exception& e) {
      BRIVANE_LOG_ERROR("Query handler for name " << name
                                                  << " is not registered due to exception: "
                                                  << e.what());
    }
  }
};

}  // namespace brivane

#endif  // BRIVANE_BRIDGE_CSTATIC_HANDLER_REGISTRATOR_H_
