#ifndef BV_TRANSFERS_GROUPS_GROUP_INIT_PARAMS_H_
#define BV_TRANSFERS_GROUPS_GROUP_INIT_PARAMS_H_

#include <cstdint>
#include <string>

namespace bv_transfers {

// What every group is built from; each group kind adds its own fields in
// a derived record.
struct GroupInitParams {
  GroupInitParams() : tokenExpires(0), groupId(0), callback(nullptr), newGroup(false) {}
  virtual ~GroupInitParams() {}

  std::string bucketId;
  std::string bucketToken;
  std::string bucketType;
  uint64_t tokenExpires;
  int32_t groupId;
  // The manager's ICallback; not owned; null while nobody subscribed.
  void* callback;
  // Made by an API call: the group stores its own row. false: rebuilt from
  // a stored row.
  bool newGroup;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_GROUPS_GROUP_INIT_PARAMS_H_
