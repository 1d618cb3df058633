#ifndef PORTING_CCRYPTO_INITIALIZER_STUB_H_
#define PORTING_CCRYPTO_INITIALIZER_STUB_H_

#include "porting/ICryptoInitializer.h"

namespace bv_transfers {

// The crypto layer needs no set-up here.
class CCryptoInitializerStub : public ICryptoInitializer {
 public:
  void init() override {}
  void uninit() override {}
};

}  // namespace bv_transfers

#endif  // PORTING_CCRYPTO_INITIALIZER_STUB_H_
