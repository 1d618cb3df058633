#ifndef BV_TRANSFERS_MANAGERS_CREACHABILITY_DESTROY_TASK_H_
#define BV_TRANSFERS_MANAGERS_CREACHABILITY_DESTROY_TASK_H_

#include <memory>

#include <Poco/Task.h>

namespace bv_transfers {
struct CTransferManagerPowerState;
}

// Destroys a manager's answered reachability checker on a task-manager
// thread: the answer itself runs inside the checker's notification, where
// the checker cannot be destroyed. Counted in the state's pendingDestroys
// from before it is started, so that the manager waits for it; a task whose
// manager stopped its power handling finds the holder empty.
class CReachabilityDestroyTask : public Poco::Task {
 public:
  explicit CReachabilityDestroyTask(std::shared_ptr<bv_transfers::CTransferManagerPowerState> state);

  void runTask() override;

  // What runTask does, for a thread of its own when no pool thread is free.
  static void destroyChecker(const std::shared_ptr<bv_transfers::CTransferManagerPowerState>& state);

 private:
  std::shared_ptr<bv_transfers::CTransferManagerPowerState> m_state;
};

#endif  // BV_TRANSFERS_MANAGERS_CREACHABILITY_DESTROY_TASK_H_
