#ifndef BV_TRANSFERS_CBV_TRANSFERS_INITIALIZER_H_
#define BV_TRANSFERS_CBV_TRANSFERS_INITIALIZER_H_

#include "bv-transfers/BvTransfersExport.h"

namespace bv_transfers {

// Optional one-time set-up of the porting library, the platform crypto layer
// and libcurl. Everything works without it: libcurl sets itself up with the
// first easy handle.
class BV_TRANSFERS_EXPORT CBvTransfersInitializer {
 public:
  // False when the porting library or libcurl failed to initialise.
  static bool initialize();
  static void unitialize();
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_CBV_TRANSFERS_INITIALIZER_H_
