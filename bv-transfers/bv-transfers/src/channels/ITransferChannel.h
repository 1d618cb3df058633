#ifndef BV_TRANSFERS_CHANNELS_ITRANSFER_CHANNEL_H_
#define BV_TRANSFERS_CHANNELS_ITRANSFER_CHANNEL_H_

#include <cstdint>

#include <Poco/BasicEvent.h>

#include "bv-transfers/dt_error.h"

namespace bv_transfers {

class ITransferFile;

// One byte range of one local file moved over one connection, on a thread of
// its own. Engines, file objects and CFileChannelsInfo hold channels as
// Poco::SharedPtr<ITransferChannel>. The control operations are called from
// the engine thread; stop and cancel block until the channel thread ends.
// Called from a listener on the channel thread, stop and cancel only note
// the request and return. Owners must drop their last reference off the
// channel thread: releasing a channel on its own thread aborts the program.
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

  struct StateEventData {
    State state;
    transfer_defs::FileErrorType error;  // FILE_ERROR_NONE unless kFailed.
  };

  virtual ~ITransferChannel() {}

  // Counted attempts of one run; ignored while the thread runs.
  virtual void setMaxRetries(unsigned maxRetries) = 0;
  // Bytes per second, 0 = no limit; a running transfer picks it up after
  // its current buffer.
  virtual void setMaxTransferSpeed(unsigned bytesPerSecond) = 0;
  // 0 started; non-zero refused (nothing runs).
  virtual int start() = 0;
  virtual void cancel() = 0;
  virtual void stop() = 0;
  virtual bool isStarted() = 0;
  virtual void pause() = 0;
  virtual void resume() = 0;
  virtual bool isPaused() = 0;
  // First byte of the part in the local file.
  virtual uint64_t getOffset() = 0;
  virtual ITransferFile* getParent() const = 0;
  // parent: not owned; null detaches the channel from its file.
  virtual void setParent(ITransferFile* parent) = 0;

  // Both fire synchronously on the channel thread, the channel as sender.
  // Signed byte deltas: positive while data moves, negative when bytes
  // already reported stop counting.
  Poco::BasicEvent<const long long> progressEvent;
  Poco::BasicEvent<const StateEventData> stateEvent;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_CHANNELS_ITRANSFER_CHANNEL_H_
