/*
 * Makes the sleep notifier through ISleepNotifier::create and destroys it here, where the header's
 * forward-declared type is complete.
 */
#include "managers/CSleepNotifierProxy.h"

#include "bv-transfers/CSingletonImpl.h"
#include "porting/ISleepNotifier.h"

namespace bv_transfers {

CSleepNotifierProxy::CSleepNotifierProxy() : m_notifier(ISleepNotifier::create()) {}

CSleepNotifierProxy::~CSleepNotifierProxy() = default;

}  // namespace bv_transfers

BV_INSTANTIATE_SINGLETON(bv_transfers::CSleepNotifierProxy);
