#ifndef BV_TRANSFERS_GROUP_ERROR_TYPE_H_
#define BV_TRANSFERS_GROUP_ERROR_TYPE_H_

#include <cstdint>

namespace bv_transfers {
namespace transfer_defs {

// Why a group is errored. A group that failed because of its files carries
// GROUP_ERROR_NONE; the files carry their own error types.
enum GroupErrorType : int32_t {
  GROUP_ERROR_NONE = 0,
  GROUP_ERROR_BUCKET_EXPIRED = 1,  // Expired or deleted at the service.
};

}  // namespace transfer_defs
}  // namespace bv_transfers

#endif  // BV_TRANSFERS_GROUP_ERROR_TYPE_H_
