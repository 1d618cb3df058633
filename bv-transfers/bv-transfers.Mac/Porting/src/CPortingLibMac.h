#ifndef PORTING_CPORTING_LIB_MAC_H_
#define PORTING_CPORTING_LIB_MAC_H_

#include <memory>

#include "CReachabilityCheckerRegistry.h"

namespace bv_transfers {

// The library's singleton: holds the registry of live reachability checkers.
// initialize and uninitialize must not race with live checkers; nothing in
// the system calls them.
class CPortingLibMac {
 public:
  ~CPortingLibMac();

  static void initialize();
  static void uninitialize();
  // Null before initialize and after uninitialize.
  static CPortingLibMac* getInstance();

  CReachabilityCheckerRegistry* getReachabilityCheckerRegistry();

 private:
  CPortingLibMac();

  static std::unique_ptr<CPortingLibMac> m_inst;
  std::unique_ptr<CReachabilityCheckerRegistry> m_registry;  // owned
};

}  // namespace bv_transfers

#endif  // PORTING_CPORTING_LIB_MAC_H_
