#include "bv-transfers/CTransferManagerBase.h"

namespace bv_transfers {

class CTransferManagerPowerState {};

CTransferManagerBase::CTransferManagerBase() : m_sleepSubscribed(false) {}
CTransferManagerBase::~CTransferManagerBase() {}
void CTransferManagerBase::stopPowerHandling() {}
void CTransferManagerBase::onSleep(const bool&) {}
void CTransferManagerBase::onHostResolved(const bool&) {}

}  // namespace bv_transfers
