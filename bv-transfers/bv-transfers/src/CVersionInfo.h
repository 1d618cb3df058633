#ifndef BV_TRANSFERS_CVERSION_INFO_H_
#define BV_TRANSFERS_CVERSION_INFO_H_

#include <memory>
#include <string>

#include "bv-transfers/BvTransfersExport.h"

namespace bv_transfers {

// Engine and OS version texts, read once from the porting library when the
// instance is made; read-only afterwards, so the getters take no lock.
class BV_TRANSFERS_EXPORT CVersionInfo {
 public:
  // Created on the first call, also under a race. Null when out of memory.
  static CVersionInfo* getInstance();

  void getSelfVersion(std::string& out) const { out = m_selfVersion; }
  void getOsVersion(std::string& out) const { out = m_osVersion; }
  void getOsVersionShort(std::string& out) const { out = m_osVersionShort; }

 private:
  CVersionInfo();

  std::string m_selfVersion;
  std::string m_osVersion;
  std::string m_osVersionShort;

  static std::unique_ptr<CVersionInfo> m_instance;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_CVERSION_INFO_H_
