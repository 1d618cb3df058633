/*
 * Supplies the crypto initializer whose set-up and tear-down do nothing.
 */
#include "CCryptoInitializerStub.h"

namespace bv_transfers {

ICryptoInitializer* ICryptoInitializer::create() {
  return new CCryptoInitializerStub();
}

}  // namespace bv_transfers
