#ifndef BRIVANE_PLATFORM_CFILEPERMISSIONSRETRIEVERMAC_H_
#define BRIVANE_PLATFORM_CFILEPERMISSIONSRETRIEVERMAC_H_

#include "platform/IFilePermissionsRetriever.h"

namespace brivane {

// access(2) with the process's real user and group.
class CFilePermissionsRetrieverMac : public IFilePermissionsRetriever {
 public:
  int getPermissions(const std::string& path) override;
};

}  // namespace brivane

#endif  // BRIVANE_PLATFORM_CFILEPERMISSIONSRETRIEVERMAC_H_
