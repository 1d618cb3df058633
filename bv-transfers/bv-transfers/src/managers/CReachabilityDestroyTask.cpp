/*
 * Takes the reachability checker out of a shared power state under its mutex, destroys it unlocked
 * and then reports completion, either as a task or by a direct call of destroyChecker.
 */
#include "managers/CReachabilityDestroyTask.h"

#include <utility>

#include "managers/CTransferManagerPowerState.h"

using bv_transfers::CTransferManagerPowerState;
using bv_transfers::IReachabilityChecker;

CReachabilityDestroyTask::CReachabilityDestroyTask(std::shared_ptr<CTransferManagerPowerState> state)
    : Poco::Task("reachability_destroy"), m_state(std::move(state)) {}

void CReachabilityDestroyTask::runTask() { destroyChecker(m_state); }

void CReachabilityDestroyTask::destroyChecker(const std::shared_ptr<CTransferManagerPowerState>& state) {
  std::unique_ptr<IReachabilityChecker> old;
  {
    // A start in progress is waited for, so its checker is not missed.
    Poco::FastMutex::ScopedLock lock(state->mutex);
    while (state->checkStarting) state->changed.wait(state->mutex);
    old = std::move(state->checker);
  }
  // Outside the base mutex: the destructor waits for a running answer.
  old.reset();
  Poco::FastMutex::ScopedLock lock(state->mutex);
  // Also counted down when there was no checker; the broadcast wakes threads waiting on the state.
  --state->pendingDestroys;
  state->changed.broadcast();
}
