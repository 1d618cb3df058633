#ifndef PORTING_PLATFORM_REACHABILITY_NETWORK_REACHABILITY_H_
#define PORTING_PLATFORM_REACHABILITY_NETWORK_REACHABILITY_H_

#include <cstdint>
#include <memory>
#include <string>

// Host reachability: whether a host name resolves to an address that the
// routing table can reach, and notices when that changes.
//
// Change notices come on the service's own monitor thread (its "run loop").
// It re-probes every scheduled target when the kernel reports a link,
// address or route change (netlink), when reachability_driver::
// triggerNetworkChange is called, right after a target is scheduled, and
// every 30 seconds while any target is scheduled; a target's callback runs
// when its flags differ from the last ones known.
//
// Delivery guarantee: once unschedule() (or the target's destruction) has
// returned on another thread than the monitor thread, the target's callback
// is not running and is not called again.
namespace bv_transfers {
namespace reachability {

typedef uint32_t Flags;
constexpr Flags kFlagReachable = 1u << 1;

class Target;
class RunLoop;

typedef void (*Callback)(Target* target, Flags flags, void* info);

// The monitor thread that delivers change notices.
class RunLoop {
 public:
  // The process's one run loop; its thread starts on first scheduling.
  static RunLoop* current();

 private:
  RunLoop() = default;
};

struct TargetState;

class Target {
 public:
  // Null when the host name is refused (empty, longer than 253 bytes, or
  // holding blanks or control characters). The caller owns the result.
  static Target* createWithName(const std::string& host);
  // Unschedules the target first.
  ~Target();

  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  // Probes the host now, on the calling thread. True when the flags could be
  // read (always, for this service).
  bool getFlags(Flags& flags);
  // Null callback removes it. True on success.
  bool setCallback(Callback callback, void* info);
  // True on success; scheduling a scheduled target succeeds.
  bool schedule(RunLoop* loop);
  bool unschedule(RunLoop* loop);

 private:
  explicit Target(const std::string& host);
  std::shared_ptr<TargetState> m_state;
};

// The built-in probe: getaddrinfo, then a UDP connect() (nothing is sent)
// to each address until one has a route.
bool probeHost(const std::string& host);

}  // namespace reachability
}  // namespace bv_transfers

#endif  // PORTING_PLATFORM_REACHABILITY_NETWORK_REACHABILITY_H_
