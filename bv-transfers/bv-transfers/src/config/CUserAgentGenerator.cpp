#include "config/CUserAgentGenerator.h"

#include "CVersionInfo.h"

namespace bv_transfers {

void CUserAgentGenerator::generate(std::string& out) {
  std::string self;
  std::string os;
  if (CVersionInfo* info = CVersionInfo::getInstance()) {
    info->getSelfVersion(self);
    info->getOsVersion(os);
  }
  out = "bv-transfers " + self + " - " + os;
}

}  // namespace bv_transfers
