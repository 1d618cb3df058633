#ifndef BV_TRANSFERS_CHANNELS_ITRANSFER_FILE_H_
#define BV_TRANSFERS_CHANNELS_ITRANSFER_FILE_H_

#include <list>
#include <string>

#include <Poco/SharedPtr.h>

namespace bv_transfers {

class ITransferChannel;

// A file of a group as its channels and the engines see it. The channels
// use the first three for their log prefix; the scheduler uses the fourth.
class ITransferFile {
 public:
  virtual void getUid(std::string& uid) = 0;
  virtual void getBucketUid(std::string& bucketUid) = 0;
  virtual int getGroupId() = 0;
  // Appends the file's channels that still have to run.
  virtual void getChannelsToTransfer(std::list<Poco::SharedPtr<ITransferChannel>>& channels) = 0;
  virtual ~ITransferFile() {}
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_CHANNELS_ITRANSFER_FILE_H_
