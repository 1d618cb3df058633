#include "bv-transfers/CBvTransfersInitializer.h"

#include "bv-transfers/CSingleton.h"
#include "config/CCryptoEngineInitializer.h"
#include "config/CCurlInitializer.h"
#include "porting/PortingLib.h"

namespace bv_transfers {

bool CBvTransfersInitializer::initialize() {
  if (!porting_init()) return false;
  if (CCryptoEngineInitializer* crypto = CSingleton<CCryptoEngineInitializer>::getInstance()) {
    crypto->initialize();
  }
  CCurlInitializer* curl = CSingleton<CCurlInitializer>::getInstance();
  return curl != nullptr && curl->initialize();
}

void CBvTransfersInitializer::unitialize() { porting_uninit(); }

}  // namespace bv_transfers
