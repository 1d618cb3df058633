#ifndef BV_TRANSFERS_MANAGERS_CSLEEP_NOTIFIER_PROXY_H_
#define BV_TRANSFERS_MANAGERS_CSLEEP_NOTIFIER_PROXY_H_

#include <memory>

#include "bv-transfers/BvTransfersExport.h"

namespace bv_transfers {

class ISleepNotifier;

// Holds the process's one sleep notifier. Reached only through
// CSingleton<CSleepNotifierProxy>, made by the first manager's constructor
// (so the notifier registers on that thread) and kept until the process
// ends.
class BV_TRANSFERS_EXPORT CSleepNotifierProxy {
 public:
  // ISleepNotifier::create; throws when it cannot be made.
  CSleepNotifierProxy();
  ~CSleepNotifierProxy();
  CSleepNotifierProxy(const CSleepNotifierProxy&) = delete;
  CSleepNotifierProxy& operator=(const CSleepNotifierProxy&) = delete;

  // Never null once constructed.
  ISleepNotifier* getNotifier() { return m_notifier.get(); }

 private:
  std::unique_ptr<ISleepNotifier> m_notifier;  // Owned.
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_MANAGERS_CSLEEP_NOTIFIER_PROXY_H_
