/*
 * Reduces an engine error code to the coarser file error type with one stateless switch. Both uid
 * errors give the same type, so the mapping can't be reversed.
 */
#include "rest/error_type_convert.h"

namespace bv_transfers {
namespace error_type_convert {

transfer_defs::FileErrorType fileErrorTypeFromDtError(dt_error error) {
  switch (error) {
    case DT_LOCAL_FILE_ERROR: return transfer_defs::FILE_ERROR_LOCAL_IO;
    case DT_FILE_SIZE_MISMATCH: return transfer_defs::FILE_ERROR_FILE_CHANGED;
    case DT_REQUEST_REFUSED: return transfer_defs::FILE_ERROR_SERVER_REFUSED;
    case DT_BODY_NOT_ACCEPTED: return transfer_defs::FILE_ERROR_CONNECTION_SETUP;
    case DT_TRANSFER_ERROR: return transfer_defs::FILE_ERROR_TRANSFER_FAILED;
    // The file could not be set up before any connection was made.
    case DT_UID_IN_OTHER_GROUP: return transfer_defs::FILE_ERROR_PREPARATION;
    case DT_UID_BEING_REMOVED: return transfer_defs::FILE_ERROR_PREPARATION;
    // Takes every code without a case above, so a new dt_error reads as no file error until it
    // gets one.
    default: return transfer_defs::FILE_ERROR_NONE;
  }
}

}  // namespace error_type_convert
}  // namespace bv_transfers
