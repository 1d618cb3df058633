#ifndef BV_TRANSFERS_CTRANSFER_MANAGER_BASE_H_
#define BV_TRANSFERS_CTRANSFER_MANAGER_BASE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "bv-transfers/BvTransfersExport.h"
#include "bv-transfers/GroupErrorType.h"

namespace bv_transfers {

class CTransferManagerPowerState;

// Common base of the upload and download manager facades. The records below
// cross the library boundary by value: the application builds and copies
// them, the library fills them.
//
// The base also makes every manager follow the system's power state: a
// sleep notice shuts the engine down; a wake notice starts a reachability
// check of the REST end point's host, and the answer "reachable" starts the
// engine up again (on whichever thread delivers it).
class BV_TRANSFERS_EXPORT CTransferManagerBase {
 public:
  CTransferManagerBase();
  virtual ~CTransferManagerBase();
  CTransferManagerBase(const CTransferManagerBase&) = delete;
  CTransferManagerBase& operator=(const CTransferManagerBase&) = delete;

  // Start and stop the manager's engine. Called by the application, and by
  // the base on sleep and after wake, without the manager's API mutex.
  virtual void startup() = 0;
  virtual void shutdown() = 0;

  // Stored in the records' int32_t status fields.
  enum GroupStatus : int32_t {
    GROUP_STATUS_NONE = 0,  // State never computed.
    GROUP_STATUS_TRANSFERRING = 1,
    GROUP_STATUS_ERRORED = 2,
    GROUP_STATUS_COMPLETED = 3,
    GROUP_STATUS_PAUSED = 4,
  };

  // Numbered differently from GroupStatus.
  enum FileStatus : int32_t {
    FILE_STATUS_TRANSFERRING = 0,
    FILE_STATUS_COMPLETED = 1,
    FILE_STATUS_ERRORED = 2,
    FILE_STATUS_PAUSED = 3,
    // Not a file's state: the reason a group recomputes its state after
    // files were queued, dequeued or removed. Counts as completed in the
    // group's completion test; never handed to the application.
    FILE_STATUS_NONE = 4,
  };

  // The download manager's configuration, and the base of the upload one.
  struct BV_TRANSFERS_EXPORT Configuration {
    Configuration();

    uint32_t maxConcurrentTransfers;
    uint64_t minMultipartSize;  // Bytes; 0 given to a manager means default.
    uint32_t maxTransferRetries;
    bool verifyTransfers;
    bool preventSleep;
    uint64_t throttleBytesPerSecond;  // 0 = no limit.
    // Only logged; REST calls take the end point of the global configuration.
    std::string restEndPoint;
  };

  // State of one group. A group that hands it out with empty true sets
  // bytesPerSecond and estimatedEta to 0.
  struct BV_TRANSFERS_EXPORT GroupState {
    GroupState();

    int32_t status;     // GroupStatus
    int32_t errorType;  // transfer_defs::GroupErrorType
    std::string bucketType;
    int32_t groupId;
    std::string bucketId;
    uint64_t bytesTransferred;
    uint64_t bytesTotal;
    uint64_t bytesPerSecond;
    float percentTransferred;  // 0 to 100.
    uint64_t estimatedEta;     // Milliseconds since the epoch; 0 = none.
    bool empty;
    bool paused;
    bool cancelled;
    uint32_t retryCounter;
    // Download groups count their completed files; upload groups leave 0.
    uint32_t completedFiles;
  };

  // State of one file. No constructor: every producer sets every field.
  struct FileState {
    int32_t groupId;
    std::string bucketId;
    std::string fileId;
    int32_t status;     // FileStatus, never FILE_STATUS_NONE.
    int32_t errorType;  // transfer_defs::FileErrorType; 0 unless errored.
    uint64_t bytesTransferred;
    uint64_t bytesTotal;
    uint64_t bytesPerSecond;
    float percentTransferred;  // 100 when bytesTotal is 0.
    uint64_t estimatedEta;     // As in GroupState.
  };

 protected:
  // Stops sleep and wake handling: no sleep notice or reachability answer
  // reaches startup() or shutdown() once this has returned, and the
  // wake-up checker is destroyed. Derived destructors call it first, since
  // a notice arriving during their destruction would call into a half
  // destroyed object. Idempotent.
  void stopPowerHandling();

 private:
  // Delegates of the sleep notifier and the reachability checker.
  void onSleep(const bool& sleeping);
  void onHostResolved(const bool& reachable);

  // Checker, base mutex and expecting-answer flag. Shared with the tasks
  // that destroy answered checkers, so that a task left over after the
  // manager is gone finds the state alive and empty.
  std::shared_ptr<CTransferManagerPowerState> m_power;
  bool m_sleepSubscribed;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_CTRANSFER_MANAGER_BASE_H_
