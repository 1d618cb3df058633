/*
 * Asks access(2) about reading and writing separately and joins the answers as bits.
 */
#include "CFilePermissionsRetrieverMac.h"

#include <unistd.h>

namespace brivane {

int CFilePermissionsRetrieverMac::getPermissions(const std::string& path) {
  int bits = 0;
  // Every failure leaves its bit clear, so 0 can mean a missing file as well as a forbidden one.
  if (::access(path.c_str(), R_OK) == 0) bits |= kReadable;
  if (::access(path.c_str(), W_OK) == 0) bits |= kWritable;
  return bits;
}

IFilePermissionsRetriever* createFilePermissionsRetriever() { return new CFilePermissionsRetrieverMac(); }

}  // namespace brivane
