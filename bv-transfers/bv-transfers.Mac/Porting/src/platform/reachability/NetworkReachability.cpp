/*
 * Watches host names for changes in reachability on one background thread. Target is the caller's
 * handle; its TargetState is shared with the Monitor, which can thus finish a pass after the
 * handle is gone. Scheduling starts the thread on first use and wakes it through an eventfd; a
 * pass copies the target list, probes the hosts and runs a callback when the flags differ from the
 * last known ones. The mutex is released during probes and callbacks, so a callback may call back
 * into this service.
 */
#include "platform/reachability/NetworkReachability.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "porting/ReachabilityDriver.h"

namespace bv_transfers {
namespace reachability {

struct TargetState {
  explicit TargetState(const std::string& h) : host(h) {}
  const std::string host;
  // Guarded by Monitor::m_mtx.
  Target* owner = nullptr;
  Callback callback = nullptr;
  void* info = nullptr;
  bool scheduled = false;
  bool known = false;  // `last` holds a probed answer
  Flags last = 0;
};

namespace {

constexpr int kPeriodicProbeMs = 30000;

// The service's state and its monitor thread. Made on first use and never
// destroyed: the thread lives until the process ends and idles in poll()
// while nothing is scheduled.
class Monitor {
 public:
  static Monitor& get() {
    static Monitor* monitor = new Monitor();
    return *monitor;
  }

  // Copies the probe under the lock and calls it outside, because name resolution can block and
  // would stall the other callers. An empty probe selects the built-in probeHost.
  Flags probe(const std::string& host) {
    reachability_driver::Probe p;
    {
      std::lock_guard<std::mutex> lock(m_mtx);
      p = m_probe;
    }
    const bool reachable = p ? p(host) : probeHost(host);
    return reachable ? kFlagReachable : 0;
  }

  void setProbe(reachability_driver::Probe p) {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_probe = std::move(p);
  }

  // Sets the baseline the monitor compares with: after getFlags saw 0, a pass that sees 0 stays
  // silent and one that sees 2 notifies.
  void remember(TargetState* st, Flags flags) {
    std::lock_guard<std::mutex> lock(m_mtx);
    st->known = true;
    st->last = flags;
  }

  // Does not wait for a delivery in progress, which has already copied the old callback and info;
  // unschedule before freeing info.
  bool setCallback(TargetState* st, Callback cb, void* info) {
    std::lock_guard<std::mutex> lock(m_mtx);
    st->callback = cb;
    st->info = info;
    return true;
  }

  bool schedule(const std::shared_ptr<TargetState>& st) {
    std::lock_guard<std::mutex> lock(m_mtx);
    if (m_scheduleFails || !startLocked()) return false;
    if (!st->scheduled) {
      st->scheduled = true;
      m_targets.push_back(st);
    }
    wakeLocked();  // probe the new target once
    return true;
  }

  // False when the target is not scheduled. Clearing the flag under the lock also stops a pass
  // that has already copied the target list, since probeAll tests it again before delivering.
  bool unschedule(const std::shared_ptr<TargetState>& st) {
    std::unique_lock<std::mutex> lock(m_mtx);
    if (!st->scheduled) return false;
    st->scheduled = false;
    for (auto it = m_targets.begin(); it != m_targets.end(); ++it) {
      if (*it == st) {
        m_targets.erase(it);
        break;
      }
    }
    // A callback running on the monitor thread may unschedule its own target;
    // everyone else waits until a delivery to this target has finished.
    if (std::this_thread::get_id() != m_threadId)
      m_cv.wait(lock, [&] { return m_delivering != st.get(); });
    return true;
  }

  void triggerChange() {
    std::unique_lock<std::mutex> lock(m_mtx);
    if (!m_running) return;  // nothing was ever scheduled
    // With m_requested at 4, this call asks for pass 5. A pass that had already read 4 completes
    // only 4, so the caller keeps waiting until a pass that read the counter after this request
    // has finished.
    const uint64_t gen = ++m_requested;
    wakeLocked();
    // The monitor thread finishes the passes itself, so waiting here from a callback would never
    // end.
    if (std::this_thread::get_id() == m_threadId) return;
    m_cv.wait(lock, [&] { return m_completed >= gen; });
  }

  void setScheduleFails(bool fails) {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_scheduleFails = fails;
  }

  std::size_t scheduledCount() {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_targets.size();
  }

 private:
  Monitor() = default;

  // REQUIRES: m_mtx held.
  bool startLocked() {
    if (m_running) return true;
    if (m_wakeFd < 0) {
      m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (m_wakeFd < 0) return false;
    }
    if (m_netlinkFd < 0) m_netlinkFd = openNetlink();  // optional
    try {
      // The new thread's first step is to take m_mtx, which is held here, so m_threadId and the
      // descriptors are set before it uses them.
      std::thread t(&Monitor::run, this);
      m_threadId = t.get_id();
      t.detach();  // lives as long as the process
    } catch (const std::system_error&) {
      return false;
    }
    m_running = true;
    return true;
  }

  // REQUIRES: m_mtx held.
  void wakeLocked() {
    const uint64_t one = 1;
    if (m_wakeFd >= 0) (void)!::write(m_wakeFd, &one, sizeof one);
  }

  static int openNetlink() {
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK,
                      NETLINK_ROUTE);
    if (fd < 0) return -1;
    sockaddr_nl sa;
    std::memset(&sa, 0, sizeof sa);
    sa.nl_family = AF_NETLINK;
    sa.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR |
                   RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  static void drain(int fd) {
    char buf[8192];
    while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
  }

  void run() {
    for (;;) {
      bool idle;
      {
        std::lock_guard<std::mutex> lock(m_mtx);
        idle = m_targets.empty();
      }
      pollfd fds[2];
      int n = 0;
      fds[n++] = pollfd{m_wakeFd, POLLIN, 0};
      if (m_netlinkFd >= 0) fds[n++] = pollfd{m_netlinkFd, POLLIN, 0};
      // schedule adds the target before it writes to the eventfd, so a target added after idle was
      // read still ends an endless wait.
      const int rc = ::poll(fds, n, idle ? -1 : kPeriodicProbeMs);
      if (rc < 0 && errno != EINTR) continue;
      uint64_t count;
      // Wake-ups are consumed before probing; one that arrives during the pass stays readable and
      // starts another.
      while (::read(m_wakeFd, &count, sizeof count) > 0) {
      }
      if (m_netlinkFd >= 0) drain(m_netlinkFd);
      probeAll();
    }
  }

  void probeAll() {
    uint64_t gen;
    std::vector<std::shared_ptr<TargetState>> targets;
    {
      std::lock_guard<std::mutex> lock(m_mtx);
      gen = m_requested;
      // The shared pointers keep the states alive while the lock is released, even if a Target is
      // destroyed meanwhile.
      targets = m_targets;
    }
    for (const std::shared_ptr<TargetState>& st : targets) {
      const Flags flags = probe(st->host);  // may block on name resolution
      std::unique_lock<std::mutex> lock(m_mtx);
      // The target may have been unscheduled during the probe. Without a callback nothing is
      // recorded, so the difference is left for a later pass that finds one.
      if (!st->scheduled || !st->callback) continue;
      if (st->known && st->last == flags) continue;
      st->known = true;
      st->last = flags;
      Callback cb = st->callback;
      void* info = st->info;
      Target* owner = st->owner;
      // Set before unlocking, so unschedule on another thread either clears the flag before the
      // test above or sees this pointer and waits.
      m_delivering = st.get();
      lock.unlock();
      cb(owner, flags, info);
      lock.lock();
      m_delivering = nullptr;
      m_cv.notify_all();
    }
    std::lock_guard<std::mutex> lock(m_mtx);
    if (m_completed < gen) m_completed = gen;
    m_cv.notify_all();
  }

  std::mutex m_mtx;
  std::condition_variable m_cv;
  std::vector<std::shared_ptr<TargetState>> m_targets;  // scheduled ones
  reachability_driver::Probe m_probe;
  TargetState* m_delivering = nullptr;  // whose callback runs now
  uint64_t m_requested = 0;             // change passes asked for
  uint64_t m_completed = 0;             // change passes finished
  bool m_running = false;
  bool m_scheduleFails = false;
  std::thread::id m_threadId;
  int m_wakeFd = -1;
  int m_netlinkFd = -1;  // -1 when netlink is unavailable
};

// Bytes are read as unsigned so that those from 0x80 up, as in UTF-8 names, are not taken for
// negative values and refused.
bool isAcceptableHostName(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  for (unsigned char c : host)
    if (c <= 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace

RunLoop* RunLoop::current() {
  static RunLoop loop;
  return &loop;
}

Target* Target::createWithName(const std::string& host) {
  if (!isAcceptableHostName(host)) return nullptr;
  return new (std::nothrow) Target(host);
}

Target::Target(const std::string& host)
    : m_state(std::make_shared<TargetState>(host)) {
  m_state->owner = this;
}

// Off the monitor thread, unschedule waits out a running callback, so the raw owner pointer given
// to it stays valid while it runs.
Target::~Target() { Monitor::get().unschedule(m_state); }

bool Target::getFlags(Flags& flags) {
  flags = Monitor::get().probe(m_state->host);
  Monitor::get().remember(m_state.get(), flags);
  return true;
}

bool Target::setCallback(Callback callback, void* info) {
  return Monitor::get().setCallback(m_state.get(), callback, info);
}

bool Target::schedule(RunLoop* loop) {
  if (loop != RunLoop::current()) return false;
  return Monitor::get().schedule(m_state);
}

bool Target::unschedule(RunLoop* loop) {
  if (loop != RunLoop::current()) return false;
  return Monitor::get().unschedule(m_state);
}

// One routed address of either IP family is enough. Port 443 only completes the socket address; no
// service is contacted there.
bool probeHost(const std::string& host) {
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), "443", &hints, &res) != 0) return false;
  bool routed = false;
  for (addrinfo* ai = res; ai && !routed; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC,
                      ai->ai_protocol);
    if (fd < 0) continue;
    // connect() on a datagram socket only picks a route; nothing is sent.
    routed = ::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0;
    ::close(fd);
  }
  ::freeaddrinfo(res);
  return routed;
}

}  // namespace reachability

namespace reachability_driver {

void setProbe(Probe probe) {
  reachability::Monitor::get().setProbe(std::move(probe));
}

// Once the monitor runs, a call from another thread returns after a full pass, callbacks included.
void triggerNetworkChange() { reachability::Monitor::get().triggerChange(); }

void setScheduleFails(bool fails) {
  reachability::Monitor::get().setScheduleFails(fails);
}

std::size_t scheduledCount() {
  return reachability::Monitor::get().scheduledCount();
}

}  // namespace reachability_driver
}  // namespace bv_transfers
