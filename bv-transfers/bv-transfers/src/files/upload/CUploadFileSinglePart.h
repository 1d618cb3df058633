#ifndef BV_TRANSFERS_FILES_UPLOAD_CUPLOAD_FILE_SINGLE_PART_H_
#define BV_TRANSFERS_FILES_UPLOAD_CUPLOAD_FILE_SINGLE_PART_H_

#include <cstdint>

#include "files/upload/CUploadFileBase.h"

namespace bv_transfers {

// A file sent with one PUT to the upload URL that came with its
// description, with the description's headers. A cancelled upload tells
// the service through the file status call.
class CUploadFileSinglePart : public CUploadFileBase {
 public:
  CUploadFileSinglePart(const CUploadManager::FileDesc& desc, CUploadGroup* group,
                        uint64_t bufferSize);
  ~CUploadFileSinglePart() override;

  // Reads the size and makes the one channel. computeDigests is not used.
  dt_error initialize(bool computeDigests) override;

 protected:
  void onCancel() override;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_FILES_UPLOAD_CUPLOAD_FILE_SINGLE_PART_H_
