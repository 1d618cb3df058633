#ifndef BV_TRANSFERS_ENGINE_CTRANSFER_ENGINE_REQUEST_QUEUE_H_
#define BV_TRANSFERS_ENGINE_CTRANSFER_ENGINE_REQUEST_QUEUE_H_

#include <deque>

#include <Poco/Any.h>
#include <Poco/Condition.h>
#include <Poco/Mutex.h>
#include <Poco/SharedPtr.h>

namespace bv_transfers {

class ITransferChannel;

// The mailbox of one engine: any thread adds, the engine's worker takes, in
// the order the producers got the mutex. Never closed: requests added while
// the worker does not run wait for its next start.
class CTransferEngineRequestQueue {
 public:
  enum RequestType : unsigned {
    kScheduleTransfers = 1,  // no payload
    kChannelAdd = 2,         // ITransferEngineCallback::ChannelInfo
    kFilesCancel = 3,        // list of shared files
    kFilesPause = 4,         // list of shared files
    kChannelPaused = 5,      // const ITransferChannel*
    kFilesResume = 6,        // list of shared files
    kChannelCompleted = 7,   // const ITransferChannel*
    kChannelFailed = 8,      // const ITransferChannel*
    kFileAddPaused = 9,      // shared file
    kGroupRemove = 10,       // ITransferEngineCallback::GroupRef
    kStop = 11,              // no payload
    kFilesInit = 12,         // the engine's FileInitInfo
    kGroupMark = 13,         // ITransferEngineCallback::GroupRef
    kGroupResume = 14,       // ITransferEngineCallback::GroupResumeInfo
  };

  struct QueueElement {
    RequestType type;
    Poco::Any payload;
  };

  CTransferEngineRequestQueue() {}
  CTransferEngineRequestQueue(const CTransferEngineRequestQueue&) = delete;
  CTransferEngineRequestQueue& operator=(const CTransferEngineRequestQueue&) = delete;

  // Any thread. A request that cannot be allocated is dropped.
  void AddRequest(RequestType type);
  void AddRequest(RequestType type, const Poco::Any& payload);
  // Worker only: blocks while the queue is empty.
  void PopRequest(RequestType& type, Poco::Any& payload);
  // Forgets the channel-state requests (5, 7, 8) that name channel: the
  // engine calls it when it lets go of a channel, so that a later channel
  // at the same address never receives them.
  void DropChannelRequests(const ITransferChannel* channel);
  size_t size();

 private:
  Poco::FastMutex m_mutex;
  Poco::Condition m_condition;  // Used with m_mutex; signalled on add.
  std::deque<Poco::SharedPtr<QueueElement>> m_requests;  // GUARDED_BY(m_mutex)
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_ENGINE_CTRANSFER_ENGINE_REQUEST_QUEUE_H_
