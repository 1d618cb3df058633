#include "bv-transfers/CTransferManagerBase.h"

namespace bv_transfers {

namespace {
// The service's base URL; the global configuration starts from the same one.
const char kDefaultRestEndPoint[] = "https://api.brivane.com";
}  // namespace

CTransferManagerBase::Configuration::Configuration()
    : maxConcurrentTransfers(2),
      minMultipartSize(52428800),  // 50 MiB
      maxTransferRetries(3),
      verifyTransfers(false),
      preventSleep(true),
      throttleBytesPerSecond(0),
      restEndPoint(kDefaultRestEndPoint) {}

// groupId, bytesPerSecond and paused are set by every group that hands the
// record out; they start at zero so that copying a fresh record is defined.
CTransferManagerBase::GroupState::GroupState()
    : status(GROUP_STATUS_NONE),
      errorType(transfer_defs::GROUP_ERROR_NONE),
      groupId(0),
      bytesTransferred(0),
      bytesTotal(0),
      bytesPerSecond(0),
      percentTransferred(0.0f),
      estimatedEta(0),
      empty(true),
      paused(false),
      cancelled(false),
      retryCounter(0),
      completedFiles(0) {}

}  // namespace bv_transfers
