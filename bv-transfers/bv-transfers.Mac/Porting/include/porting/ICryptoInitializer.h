#ifndef PORTING_ICRYPTO_INITIALIZER_H_
#define PORTING_ICRYPTO_INITIALIZER_H_

#include "porting/PortingExport.h"

namespace bv_transfers {

class PORTING_EXPORT ICryptoInitializer {
 public:
  // Throws std::bad_alloc when out of memory; the caller owns the result.
  static ICryptoInitializer* create();

  // Deleting through this interface is safe.
  virtual ~ICryptoInitializer() {}
  virtual void init() = 0;
  virtual void uninit() = 0;
};

}  // namespace bv_transfers

#endif  // PORTING_ICRYPTO_INITIALIZER_H_
