#ifndef BV_TRANSFERS_DB_CGROUPS_DB_INFO_BASE_H_
#define BV_TRANSFERS_DB_CGROUPS_DB_INFO_BASE_H_

#include <cstdint>
#include <string>

#include "bv-transfers/BvTransfersExport.h"

namespace bv_transfers {

// What the upload and download group tables have in common.
class BV_TRANSFERS_EXPORT CGroupsDbInfoBase {
 public:
  // The part of a group row shared by both group tables. Polymorphic so that
  // a derived row can be owned through a pointer to this base.
  struct BV_TRANSFERS_EXPORT GroupInfo {
    GroupInfo() = default;
    GroupInfo(const GroupInfo&) = default;
    GroupInfo& operator=(const GroupInfo&) = default;
    virtual ~GroupInfo() = default;

    std::string bucketUid;
    std::string bucketToken;
    std::string bucketType;
    uint64_t expirationDate = 0;  // Expiry of the bucket token.
    int32_t groupId = 0;
    bool paused = false;
    uint32_t retryCount = 0;
  };

 protected:
  CGroupsDbInfoBase() = default;
  ~CGroupsDbInfoBase() = default;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_DB_CGROUPS_DB_INFO_BASE_H_
