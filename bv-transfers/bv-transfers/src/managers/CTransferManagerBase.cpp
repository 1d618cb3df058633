#include "bv-transfers/CTransferManagerBase.h"

#include <exception>
#include <thread>
#include <utility>

#include <Poco/Delegate.h>
#include <Poco/TaskManager.h>
#include <Poco/URI.h>

#include "bv-transfers/CBvTransfersGlobalConfig.h"
#include "bv-transfers/CSingleton.h"
#include "log/LogLine.h"
#include "managers/CReachabilityDestroyTask.h"
#include "managers/CSleepNotifierProxy.h"
#include "managers/CTransferManagerPowerState.h"
#include "porting/ISleepNotifier.h"

namespace bv_transfers {

namespace {

// Runs the destroy tasks of every manager on Poco's default thread pool;
// lives until the process ends.
Poco::TaskManager& destroyTaskManager() {
  static Poco::TaskManager manager;
  return manager;
}

// Starts the task that destroys state's checker; a thread of its own when
// the pool has none free, so that the checker never stays behind.
// REQUIRES: state->mutex held and pendingDestroys counted for the task.
void startCheckerDestroy(const std::shared_ptr<CTransferManagerPowerState>& state) {
  try {
    destroyTaskManager().start(new CReachabilityDestroyTask(state));
    return;
  } catch (const Poco::Exception& e) {
    BV_LOG_WARNING("No pool thread to destroy the reachability checker: " << e.displayText());
  }
  std::thread([state] { CReachabilityDestroyTask::destroyChecker(state); }).detach();
}

}  // namespace

CTransferManagerBase::CTransferManagerBase()
    : m_power(std::make_shared<CTransferManagerPowerState>()), m_sleepSubscribed(false) {
  try {
    CSleepNotifierProxy* proxy = CSingleton<CSleepNotifierProxy>::getInstance();
    if (proxy != nullptr && proxy->getNotifier() != nullptr) {
      proxy->getNotifier()->sleepEvent += Poco::delegate(this, &CTransferManagerBase::onSleep);
      m_sleepSubscribed = true;
    }
  } catch (const std::exception& e) {
    BV_LOG_ERROR("CTransferManagerBase" << ": Exception: " << e.what());
  }
}

CTransferManagerBase::~CTransferManagerBase() { stopPowerHandling(); }

void CTransferManagerBase::stopPowerHandling() {
  try {
    if (m_sleepSubscribed) {
      m_sleepSubscribed = false;
      // Waits for a notice being delivered to this manager.
      CSleepNotifierProxy* proxy = CSingleton<CSleepNotifierProxy>::getInstance();
      if (proxy != nullptr && proxy->getNotifier() != nullptr)
        proxy->getNotifier()->sleepEvent -= Poco::delegate(this, &CTransferManagerBase::onSleep);
    }
  } catch (const std::exception& e) {
    BV_LOG_ERROR("~CTransferManagerBase" << ": Exception: " << e.what());
  }
  std::unique_ptr<IReachabilityChecker> old;
  {
    Poco::FastMutex::ScopedLock lock(m_power->mutex);
    m_power->closed = true;
    m_power->expectingAnswer = false;
    old = std::move(m_power->checker);
  }
  if (old) {
    try {
      old->reachabilityEvent -= Poco::delegate(this, &CTransferManagerBase::onHostResolved);
    } catch (const std::exception& e) {
      BV_LOG_ERROR("~CTransferManagerBase" << ": Exception: " << e.what());
    }
    old.reset();  // Outside the base mutex; see CTransferManagerPowerState.
  }
  // A destroy task still on its way must be done before the manager (and
  // the porting library after it) goes.
  Poco::FastMutex::ScopedLock lock(m_power->mutex);
  while (m_power->pendingDestroys > 0) m_power->changed.wait(m_power->mutex);
}

void CTransferManagerBase::onSleep(const bool& sleeping) {
  if (sleeping) {
    Poco::FastMutex::ScopedLock lock(m_power->mutex);
    if (m_power->closed) return;
    BV_LOG_INFO("CTransferManagerBase: Received sleep notification, shutting down");
    shutdown();
    return;
  }
  // The check starts after the base mutex is released: an answer given at
  // once takes that mutex on this thread.
  IReachabilityChecker* started = nullptr;
  {
    Poco::FastMutex::ScopedLock lock(m_power->mutex);
    if (m_power->closed) return;
    try {
      BV_LOG_INFO("CTransferManagerBase: Received wakeup notification, initiating reachability check");
      if (m_power->checker) return;  // An earlier check is still unanswered.
      CBvTransfersGlobalConfig* config = CBvTransfersGlobalConfig::getInstance();
      if (config == nullptr) return;
      const Poco::URI uri(config->getRestEndPointUrl());
      m_power->checker.reset(IReachabilityChecker::create(uri.getHost()));
      m_power->expectingAnswer = true;
      m_power->checker->reachabilityEvent += Poco::delegate(this, &CTransferManagerBase::onHostResolved);
      started = m_power->checker.get();
      m_power->checkStarting = true;
    } catch (const std::exception& e) {
      BV_LOG_ERROR("onSleep" << ": Exception: " << e.what());
      return;
    }
  }
  // checkStarting keeps the destroy task of an early answer waiting;
  // stopPowerHandling first waits for this notice to end.
  try {
    started->initiateAsyncCheck();
  } catch (const std::exception& e) {
    BV_LOG_ERROR("onSleep" << ": Exception: " << e.what());
  }
  Poco::FastMutex::ScopedLock lock(m_power->mutex);
  m_power->checkStarting = false;
  m_power->changed.broadcast();
}

void CTransferManagerBase::onHostResolved(const bool& reachable) {
  try {
    destroyTaskManager();
    Poco::FastMutex::ScopedLock lock(m_power->mutex);
    if (m_power->closed) return;
    if (!m_power->expectingAnswer) {
      BV_LOG_WARNING("Received reachability callback when it was not expected, skipping it");
      return;
    }
    if (!reachable) return;  // The checker stays scheduled and reports again.
    BV_LOG_INFO("CTransferManagerBase: host name resolved, starting up");
    m_power->expectingAnswer = false;
    startup();
    if (m_power->checker) {
      ++m_power->pendingDestroys;
      startCheckerDestroy(m_power);
    }
  } catch (const std::exception& e) {
    BV_LOG_ERROR("onHostResolved" << ": Exception: " << e.what());
  }
}

}  // namespace bv_transfers
