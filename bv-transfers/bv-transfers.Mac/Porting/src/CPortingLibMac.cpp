#include "porting/PortingLib.h"

namespace bv_transfers {

bool porting_init() { return true; }
void porting_uninit() {}

}  // namespace bv_transfers
