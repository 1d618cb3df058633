#ifndef BV_TRANSFERS_FILES_UPLOAD_CUPLOAD_FILE_FACTORY_H_
#define BV_TRANSFERS_FILES_UPLOAD_CUPLOAD_FILE_FACTORY_H_

#include <cstdint>

#include "bv-transfers/CUploadManager.h"

namespace bv_transfers {

class CUploadGroup;
class IUploadFile;

// Chooses the kind of an upload file. Each returns a new file (the caller
// takes it into a Poco::SharedPtr<IUploadFile>), or null when memory is
// short. group: not owned, the file's parent.
class CUploadFileFactory {
 public:
  // Part size of a restored multi-part file (its parts come from its rows).
  static const uint64_t kRestoredPartSize = 5242880;

  // A new file of fileSize bytes (as the group read it when queueing):
  // multi-part in parts of partSize when it is larger or multiPart is set,
  // else one part.
  static IUploadFile* create(const CUploadManager::FileDesc& desc, CUploadGroup* group,
                             uint64_t partSize, uint64_t fileSize, bool multiPart = false);
  // A restored file with that many stored channel rows: 0, or 1 with its
  // upload URL, is one part (only single-part files are queued with one).
  static IUploadFile* create(const CUploadManager::FileDesc& desc, CUploadGroup* group,
                             unsigned storedChannelCount);
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_FILES_UPLOAD_CUPLOAD_FILE_FACTORY_H_
