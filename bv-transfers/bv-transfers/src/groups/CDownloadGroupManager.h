#ifndef BV_TRANSFERS_GROUPS_CDOWNLOAD_GROUP_MANAGER_H_
#define BV_TRANSFERS_GROUPS_CDOWNLOAD_GROUP_MANAGER_H_

#include "groups/CGroupManagerBase.h"

namespace bv_transfers {

// The registry of download groups.
class CDownloadGroupManager : public CGroupManagerBase {};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_GROUPS_CDOWNLOAD_GROUP_MANAGER_H_
