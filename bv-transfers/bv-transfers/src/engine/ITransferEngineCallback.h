#ifndef BV_TRANSFERS_ENGINE_ITRANSFER_ENGINE_CALLBACK_H_
#define BV_TRANSFERS_ENGINE_ITRANSFER_ENGINE_CALLBACK_H_

#include <Poco/SharedPtr.h>

#include "channels/ITransferChannel.h"

namespace bv_transfers {

class ITransferGroup;

// What every engine offers the groups and the restarter. Every operation
// only queues a request for the engine thread and returns.
class ITransferEngineCallback {
 public:
  // Payload of the add-a-channel request.
  struct ChannelInfo {
    Poco::SharedPtr<ITransferChannel> channel;
    ITransferChannel::State state;  // As stored.
  };

  // Payload of the resume-a-group request. The group is not owned: the
  // engine uses it only when the registry still holds a group of that id
  // at that address (ids are never reused, addresses are).
  struct GroupResumeInfo {
    ITransferGroup* group;
    int groupId;
    bool autoResume;
  };

  // A group named in a request, checked the same way.
  struct GroupRef {
    ITransferGroup* group;
    int groupId;
  };

  virtual ~ITransferEngineCallback() {}
  // group: must be alive during the call (its id is read here).
  virtual void requestGroupResume(ITransferGroup* group, bool autoResume) = 0;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_ENGINE_ITRANSFER_ENGINE_CALLBACK_H_
