#ifndef BV_TRANSFERS_REST_ERROR_TYPE_CONVERT_H_
#define BV_TRANSFERS_REST_ERROR_TYPE_CONVERT_H_

#include "bv-transfers/BvTransfersExport.h"
#include "bv-transfers/dt_error.h"

namespace bv_transfers {
namespace error_type_convert {

// 9, 10, 11, 12, 13 -> 1, 2, 5, 3, 4; everything else -> none.
BV_TRANSFERS_EXPORT transfer_defs::FileErrorType fileErrorTypeFromDtError(dt_error error);

}  // namespace error_type_convert
}  // namespace bv_transfers

#endif  // BV_TRANSFERS_REST_ERROR_TYPE_CONVERT_H_
