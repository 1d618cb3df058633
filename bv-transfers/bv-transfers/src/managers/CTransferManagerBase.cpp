#include "bv-transfers/CTransferManagerBase.h"

#include <exception>
#include <string>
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

// Runs the destroy tasks of every manager on Poco's default thread pool.
// Never destroyed: a pool thread still books a finished task into it after
// the task's manager is gone, at exit too.
Poco::TaskManager& destroyTaskManager() {
  static Poco::TaskManager* manager = new Poco::TaskManager();
  return *manager;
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
  // The checker is made, subscribed and started without the base mutex:
  // its event's locks come before the base mutex (an answer holds them
  // while it waits for it), and an answer given at once takes that mutex
  // on this thread. checkStarting keeps a second notice and the destroy
  // task of an early answer away meanwhile.
  std::string host;
  {
    Poco::FastMutex::ScopedLock lock(m_power->mutex);
    if (m_power->closed) return;
    BV_LOG_INFO("CTransferManagerBase: Received wakeup notification, initiating reachability check");
    if (m_power->checker || m_power->checkStarting) return;  // An earlier check is unanswered.
    try {
      CBvTransfersGlobalConfig* config = CBvTransfersGlobalConfig::getInstance();
      if (config == nullptr) return;
      host = Poco::URI(config->getRestEndPointUrl()).getHost();
    } catch (const std::exception& e) {
      BV_LOG_ERROR("onSleep" << ": Exception: " << e.what());
      return;
    }
    m_power->checkStarting = true;
  }
  std::unique_ptr<IReachabilityChecker> fresh;
  IReachabilityChecker* started = nullptr;
  try {
    fresh.reset(IReachabilityChecker::create(host));
    fresh->reachabilityEvent += Poco::delegate(this, &CTransferManagerBase::onHostResolved);
    Poco::FastMutex::ScopedLock lock(m_power->mutex);
    if (!m_power->closed) {
      m_power->checker = std::move(fresh);
      m_power->expectingAnswer = true;
      started = m_power->checker.get();
    }
  } catch (const std::exception& e) {
    BV_LOG_ERROR("onSleep" << ": Exception: " << e.what());
  }
  fresh.reset();  // Not installed: destroyed here, without the base mutex.
  if (started != nullptr) {
    try {
      started->initiateAsyncCheck();
    } catch (const std::exception& e) {
      BV_LOG_ERROR("onSleep" << ": Exception: " << e.what());
    }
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
