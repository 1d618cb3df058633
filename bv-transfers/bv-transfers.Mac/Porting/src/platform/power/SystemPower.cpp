#include "platform/power/SystemPower.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "porting/PowerDriver.h"

namespace bv_transfers {
namespace power {

struct NotificationPort {
  Callback callback = nullptr;
  void* refcon = nullptr;
  Notifier notifier = 0;      // 0 once deregistered
  Connection connection = 0;  // 0 once closed
  bool enabled = false;
};

namespace {

struct Assertion {
  std::string type;
  uint32_t level;
  std::string name;
};

// A callback running now: which port, on which thread.
struct Delivery {
  NotificationPort* port;
  std::thread::id thread;
};

// Two independent locks, never held together and never held while a
// listener runs: `mtx` guards the registrations, `assertionMtx` the
// idle-sleep assertions. A listener may therefore take its own locks and
// another thread holding those may create or release an assertion, or post,
// without a lock-order cycle through this service.
class PowerService {
 public:
  static PowerService& get() {
    static PowerService* service = new PowerService();  // never destroyed
    return *service;
  }

  std::mutex mtx;
  std::condition_variable deliveryDone;  // signalled when a Delivery ends
  std::vector<NotificationPort*> ports;  // registration order; owns nothing
  std::vector<Delivery> delivering;      // callbacks running now
  std::map<intptr_t, int> allowed;       // notification id -> count
  intptr_t lastNotificationId = 0;
  uint32_t lastHandle = 0;
  bool registrationFails = false;

  std::mutex assertionMtx;
  std::map<AssertionId, Assertion> assertions;  // GUARDED_BY(assertionMtx)
  AssertionId lastAssertionId = 0;              // GUARDED_BY(assertionMtx)
  bool createFails = false;                     // GUARDED_BY(assertionMtx)
  bool releaseFails = false;                    // GUARDED_BY(assertionMtx)

  // REQUIRES: mtx held.
  uint32_t nextHandle() {
    if (++lastHandle == 0) ++lastHandle;
    return lastHandle;
  }
  // REQUIRES: mtx held.
  bool isLive(NotificationPort* port) const {
    for (NotificationPort* p : ports)
      if (p == port) return true;
    return false;
  }
  // Blocks until no other thread runs the callback of `port`. A callback
  // may disable or deregister its own port without waiting for itself.
  // REQUIRES: lock holds mtx.
  void waitForDeliveries(std::unique_lock<std::mutex>& lock,
                         NotificationPort* port) {
    const std::thread::id self = std::this_thread::get_id();
    deliveryDone.wait(lock, [&] {
      return std::none_of(delivering.begin(), delivering.end(),
                          [&](const Delivery& d) {
                            return d.port == port && d.thread != self;
                          });
    });
  }
};

}  // namespace

Connection RegisterForSystemPower(void* refcon, NotificationPort** port,
                                  Callback callback, Notifier* notifier) {
  PowerService& s = PowerService::get();
  std::lock_guard<std::mutex> lock(s.mtx);
  if (port) *port = nullptr;
  if (notifier) *notifier = 0;
  if (s.registrationFails || !port || !notifier || !callback) return 0;
  NotificationPort* p = new NotificationPort();
  p->callback = callback;
  p->refcon = refcon;
  p->notifier = s.nextHandle();
  p->connection = s.nextHandle();
  s.ports.push_back(p);
  *port = p;
  *notifier = p->notifier;
  return p->connection;
}

void EnableNotificationPort(NotificationPort* port) {
  PowerService& s = PowerService::get();
  std::lock_guard<std::mutex> lock(s.mtx);
  if (port && s.isLive(port)) port->enabled = true;
}

void DisableNotificationPort(NotificationPort* port) {
  PowerService& s = PowerService::get();
  std::unique_lock<std::mutex> lock(s.mtx);
  if (!port || !s.isLive(port)) return;
  port->enabled = false;
  s.waitForDeliveries(lock, port);
}

Result DeregisterForSystemPower(Notifier* notifier) {
  PowerService& s = PowerService::get();
  std::unique_lock<std::mutex> lock(s.mtx);
  if (!notifier || *notifier == 0) return kNotFound;
  for (NotificationPort* p : s.ports) {
    if (p->notifier == *notifier) {
      p->notifier = 0;
      p->enabled = false;
      *notifier = 0;
      s.waitForDeliveries(lock, p);
      return kSuccess;
    }
  }
  return kNotFound;
}

Result CloseConnection(Connection connection) {
  PowerService& s = PowerService::get();
  std::lock_guard<std::mutex> lock(s.mtx);
  if (connection == 0) return kNotFound;
  for (NotificationPort* p : s.ports) {
    if (p->connection == connection) {
      p->connection = 0;
      return kSuccess;
    }
  }
  return kNotFound;
}

void DestroyNotificationPort(NotificationPort* port) {
  PowerService& s = PowerService::get();
  std::unique_lock<std::mutex> lock(s.mtx);
  for (auto it = s.ports.begin(); it != s.ports.end(); ++it) {
    if (*it == port) {
      s.ports.erase(it);
      s.waitForDeliveries(lock, port);  // no callback still reads it
      delete port;
      return;
    }
  }
}

Result AllowPowerChange(Connection connection, intptr_t notificationId) {
  PowerService& s = PowerService::get();
  std::lock_guard<std::mutex> lock(s.mtx);
  if (connection == 0) return kNotFound;
  for (NotificationPort* p : s.ports) {
    if (p->connection == connection) {
      ++s.allowed[notificationId];
      return kSuccess;
    }
  }
  return kNotFound;
}

Result AssertionCreateWithName(const std::string& type, uint32_t level,
                               const std::string& name, AssertionId* id) {
  PowerService& s = PowerService::get();
  std::lock_guard<std::mutex> lock(s.assertionMtx);
  if (!id || s.createFails) return kError;
  if (++s.lastAssertionId == 0) ++s.lastAssertionId;
  s.assertions[s.lastAssertionId] = Assertion{type, level, name};
  *id = s.lastAssertionId;
  return kSuccess;
}

Result AssertionRelease(AssertionId id) {
  PowerService& s = PowerService::get();
  std::lock_guard<std::mutex> lock(s.assertionMtx);
  if (s.releaseFails) return kError;
  return s.assertions.erase(id) ? kSuccess : kNotFound;
}

}  // namespace power

namespace power_driver {

using power::PowerService;

intptr_t postMessage(uint32_t messageType) {
  PowerService& s = PowerService::get();
  std::unique_lock<std::mutex> lock(s.mtx);
  const intptr_t id = ++s.lastNotificationId;
  // Listeners run unlocked, so anyone may register, deregister or post
  // meanwhile: walk a copy and, under the lock, skip ports that went away or
  // were disabled before recording the delivery that a disable waits for.
  const std::vector<power::NotificationPort*> ports = s.ports;
  for (power::NotificationPort* p : ports) {
    if (!s.isLive(p) || !p->enabled || p->notifier == 0) continue;
    const power::Callback callback = p->callback;
    void* const refcon = p->refcon;
    s.delivering.push_back({p, std::this_thread::get_id()});
    lock.unlock();
    callback(refcon, messageType, id);
    lock.lock();
    for (auto it = s.delivering.begin(); it != s.delivering.end(); ++it) {
      if (it->port == p && it->thread == std::this_thread::get_id()) {
        s.delivering.erase(it);
        break;
      }
    }
    s.deliveryDone.notify_all();
  }
  return id;
}

intptr_t lastNotificationId() {
  PowerService& s = PowerService::get();
  std::lock_guard<std::mutex> lock(s.mtx);
  return s.lastNotificationId;
}

int powerChangeAllowedCount(intptr_t notificationId) {
  PowerService& s = PowerService::get();
  std::lock_guard<std::mutex> lock(s.mtx);
  auto it = s.allowed.find(notificationId);
  return it == s.allowed.end() ? 0 : it->second;
}

std::size_t registrationCount() {
  PowerService& s = PowerService::get();
  std::lock_guard<std::mutex> lock(s.mtx);
  std::size_t n = 0;
  for (power::NotificationPort* p : s.ports)
    if (p->notifier != 0) ++n;
  return n;
}

void setRegistrationFails(bool fails) {
  PowerService& s = PowerService::get();
  std::lock_guard<std::mutex> lock(s.mtx);
  s.registrationFails = fails;
}

std::size_t heldAssertionCount() {
  PowerService& s = PowerService::get();
  std::lock_guard<std::mutex> lock(s.assertionMtx);
  return s.assertions.size();
}

bool assertionInfo(uint32_t id, std::string& type, uint32_t& level,
                   std::string& name) {
  PowerService& s = PowerService::get();
  std::lock_guard<std::mutex> lock(s.assertionMtx);
  auto it = s.assertions.find(id);
  if (it == s.assertions.end()) return false;
  type = it->second.type;
  level = it->second.level;
  name = it->second.name;
  return true;
}

void setAssertionCreateFails(bool fails) {
  PowerService& s = PowerService::get();
  std::lock_guard<std::mutex> lock(s.assertionMtx);
  s.createFails = fails;
}

void setAssertionReleaseFails(bool fails) {
  PowerService& s = PowerService::get();
  std::lock_guard<std::mutex> lock(s.assertionMtx);
  s.releaseFails = fails;
}

}  // namespace power_driver
}  // namespace bv_transfers
