#ifndef BRIVANE_BRIDGES_TRANSFER_BRIDGE_ERRORS_H_
#define BRIVANE_BRIDGES_TRANSFER_BRIDGE_ERRORS_H_

#include <cstdint>
#include <stdexcept>
#include <string>

namespace brivane {

// A request for a group the manager does not hold; the bridge base
// answers it with -1.
class UnknownGroupError : public std::runtime_error {
 public:
  explicit UnknownGroupError(int32_t groupId)
      : std::runtime_error("no group with id " + std::to_string(groupId)) {}
};

// A transfer bridge asked before the client handler gave it its manager.
class NoManagerError : public std::logic_error {
 public:
  explicit NoManagerError(const std::string& which) : std::logic_error("the " + which + " manager is not set") {}
};

}  // namespace brivane

#endif  // BRIVANE_BRIDGES_TRANSFER_BRIDGE_ERRORS_H_
