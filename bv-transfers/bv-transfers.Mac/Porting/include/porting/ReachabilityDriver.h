#ifndef PORTING_REACHABILITY_DRIVER_H_
#define PORTING_REACHABILITY_DRIVER_H_

#include <cstddef>
#include <functional>
#include <string>

#include "porting/PortingExport.h"

namespace bv_transfers {

// Test controls of the network service behind the reachability checker.
namespace reachability_driver {

// Answers whether `host` can be reached now. Called on the thread that asks
// (a checker's initiateAsyncCheck, or the service's monitor thread).
typedef std::function<bool(const std::string& host)> Probe;

// Replaces the probe (name resolution plus a route check); an empty probe
// restores it.
PORTING_EXPORT void setProbe(Probe probe);

// Tells the service that the network changed: every scheduled host is probed
// again and its callback runs when the answer differs. Returns once that
// pass has finished (at once when called from a callback).
PORTING_EXPORT void triggerNetworkChange();

// While set, scheduling a host for change notices fails.
PORTING_EXPORT void setScheduleFails(bool fails);

// Hosts currently scheduled for change notices.
PORTING_EXPORT std::size_t scheduledCount();

}  // namespace reachability_driver
}  // namespace bv_transfers

#endif  // PORTING_REACHABILITY_DRIVER_H_
