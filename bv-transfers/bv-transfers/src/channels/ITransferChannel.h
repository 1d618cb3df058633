#ifndef BV_TRANSFERS_CHANNELS_ITRANSFER_CHANNEL_H_
#define BV_TRANSFERS_CHANNELS_ITRANSFER_CHANNEL_H_

#include <cstdint>

namespace bv_transfers {

class ITransferFile;

// One byte range of one local file moved over one connection, on a thread of
// its own. Engines, file objects and CFileChannelsInfo hold channels as
// Poco::SharedPtr<ITransferChannel>.
class ITransferChannel {
 public:
  // Stored as these numbers in the channel tables; keep them stable.
  enum State : uint32_t {
    kTransferring = 0,  // Runs, or is about to connect.
    kFailed = 1,        // The part cannot be transferred.
    kCompleted = 2,
    kPaused = 3,        // The thread waits for resume, stop or cancel.
    kCancelled = 4,
    kStopped = 5,       // Stopped by the engine before its work was done.
  };

  virtual ~ITransferChannel() {}

  // parent: not owned; null detaches the channel from its file.
  virtual void setParent(ITransferFile* parent) = 0;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_CHANNELS_ITRANSFER_CHANNEL_H_
