#include "CReachabilityCheckerMac.h"

#include <exception>

#include "CPortingLibMac.h"
#include "CReachabilityCheckerRegistry.h"

namespace bv_transfers {

IReachabilityChecker* IReachabilityChecker::create(const std::string& host) {
  return new CReachabilityCheckerMac(host);
}

CReachabilityCheckerRegistry* CReachabilityCheckerMac::getRegistry() {
  CPortingLibMac* lib = CPortingLibMac::getInstance();
  return lib ? lib->getReachabilityCheckerRegistry() : nullptr;
}

CReachabilityCheckerMac::CReachabilityCheckerMac(const std::string& host)
    : m_target(reachability::Target::createWithName(host)) {
  if (!m_target) throw CReachabilityCreationFailure();
  if (CReachabilityCheckerRegistry* registry = getRegistry())
    registry->registerReachabilityChecker(this);
}

CReachabilityCheckerMac::~CReachabilityCheckerMac() {
  // After clear() no listener runs or starts (each delegate is disabled under
  // its own lock), so waiting for the delivering threads below cannot wait
  // on a listener.
  reachabilityEvent.clear();
  finishAnswerThread();
  if (m_scheduled) {
    m_target->unschedule(m_runLoop);
    m_scheduled = false;
  }
  m_target.reset();  // also unschedules, whatever m_scheduled says
  if (CReachabilityCheckerRegistry* registry = getRegistry())
    registry->unregisterReachabilityChecker(this);
}

void CReachabilityCheckerMac::initiateAsyncCheck() {
  reachability::Flags flags = 0;
  if (m_target->getFlags(flags) && (flags & reachability::kFlagReachable)) {
    finishAnswerThread();
    // The thread waits for m_answerMtx, so that a listener deleting us finds
    // m_answerThread assigned. Nothing may touch `this` after notify().
    std::lock_guard<std::mutex> lock(m_answerMtx);
    m_answerThread = std::thread([this] {
      { std::lock_guard<std::mutex> wait(m_answerMtx); }
      try {
        reachabilityEvent.notify(this, true);
      } catch (...) {
      }
    });
    return;
  }
  if (m_target->setCallback(&CReachabilityCheckerMac::reachabilityCallback,
                            this)) {
    reachability::RunLoop* loop = reachability::RunLoop::current();
    m_scheduled = m_target->schedule(loop);
    if (m_scheduled) m_runLoop = loop;
  }
  if (!m_scheduled) reachabilityEvent.notify(this, false);
}

void CReachabilityCheckerMac::finishAnswerThread() {
  std::thread answer;
  {
    std::lock_guard<std::mutex> lock(m_answerMtx);
    answer = std::move(m_answerThread);
  }
  if (!answer.joinable()) return;
  if (answer.get_id() == std::this_thread::get_id())
    answer.detach();  // a listener on it is deleting us
  else
    answer.join();
}

void CReachabilityCheckerMac::reachabilityCallback(
    reachability::Target* /*target*/, reachability::Flags flags, void* info) {
  if (!info) return;
  CReachabilityCheckerMac* self = static_cast<CReachabilityCheckerMac*>(info);
  const bool reachable = (flags & reachability::kFlagReachable) != 0;
  try {
    CReachabilityCheckerRegistry* registry = getRegistry();
    if (!registry) {
      self->reachabilityEvent.notify(self, reachable);
      return;
    }
    // Checked and called under the registry's guard, so the checker cannot
    // be unregistered and freed in between.
    registry->callIfRegistered(
        self, [&] { self->reachabilityEvent.notify(self, reachable); });
  } catch (const std::exception&) {
  }
}

}  // namespace bv_transfers
