// Stand-ins for porting services the transfer library links against until
// their real implementations are in this folder. Every definition is weak, so
// a real one anywhere in the library replaces it without a link error; delete
// this file then.

#include <sys/utsname.h>

#include <cstdio>
#include <string>

#include "porting/ICryptoInitializer.h"
#include "porting/PortingLib.h"

namespace bv_transfers {

namespace {

class CPendingCryptoInitializer : public ICryptoInitializer {
 public:
  void init() override {}
  void uninit() override {}
};

}  // namespace

__attribute__((weak)) ICryptoInitializer* ICryptoInitializer::create() {
  return new CPendingCryptoInitializer;
}

namespace version {

__attribute__((weak)) void getSelfVersion(std::string& out) { out = "1.0.0"; }

__attribute__((weak)) void getOsVersion(std::string& out) {
  unsigned major = 0, minor = 0, patch = 0;
  struct utsname name;
  if (uname(&name) == 0) std::sscanf(name.release, "%u.%u.%u", &major, &minor, &patch);
  out = "Linux " + std::to_string(major) + "." + std::to_string(minor) + "." +
        std::to_string(patch);
}

__attribute__((weak)) void getOsVersionShort(std::string& out) { getOsVersion(out); }

}  // namespace version
}  // namespace bv_transfers
