#ifndef BV_TRANSFERS_ENGINE_ITRANSFER_GROUP_H_
#define BV_TRANSFERS_ENGINE_ITRANSFER_GROUP_H_

#include <string>

namespace bv_transfers {

// A group (one bucket's transfer) as the engines, the failed-groups
// restarter and the group registry see it. Held as Poco::SharedPtr by the
// registry and the engines; the restarter keeps plain pointers.
class ITransferGroup {
 public:
  virtual ~ITransferGroup() {}
  virtual void pauseGroup() = 0;
  // Only asks the group's engine to resume it on the engine thread.
  virtual void resumeGroup(bool autoResume) = 0;
  virtual void cancelGroup() = 0;
  virtual bool isPaused() = 0;
  virtual bool isExpired() = 0;
  virtual void loadInfoFromDb() = 0;
  // callback: the manager's ICallback, not owned.
  virtual void setCallback(void* callback) = 0;
  virtual void getBucketId(std::string& bucketId) = 0;
  virtual void getBucketToken(std::string& bucketToken) = 0;
  // Unique within a run of the library; never reused.
  virtual int getId() = 0;
  // The resume itself; engine thread only.
  virtual void resumeGroupAsync(bool autoResume) = 0;
  virtual void setRetryCounter(unsigned value, bool notify) = 0;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_ENGINE_ITRANSFER_GROUP_H_
