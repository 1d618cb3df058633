#ifndef BRIVANE_PLATFORM_IFILEPERMISSIONSRETRIEVER_H_
#define BRIVANE_PLATFORM_IFILEPERMISSIONSRETRIEVER_H_

#include <string>

namespace brivane {

class IFilePermissionsRetriever {
 public:
  enum { kReadable = 1, kWritable = 2 };
  virtual ~IFilePermissionsRetriever() = default;
  // Bits of kReadable and kWritable that the calling process has on path.
  virtual int getPermissions(const std::string& path) = 0;
};

// Caller owns the result.
IFilePermissionsRetriever* createFilePermissionsRetriever();

}  // namespace brivane

#endif  // BRIVANE_PLATFORM_IFILEPERMISSIONSRETRIEVER_H_
