#ifndef BV_TRANSFERS_FILES_UPLOAD_CUPLOAD_FILE_MULTI_PART_H_
#define BV_TRANSFERS_FILES_UPLOAD_CUPLOAD_FILE_MULTI_PART_H_

#include <cstdint>
#include <map>
#include <string>

#include "files/upload/CUploadFileBase.h"
#include "rest/CRestApiMultiPartUploadInitialize.h"

namespace bv_transfers {

// A file sent through the service's multi-part protocol: divided into at
// most kMaxParts parts, an initialise call hands out one upload URL per
// part, one channel sends each part, and a complete call (or, when the
// upload is cancelled, an abort call) ends it. A restored file takes its
// parts, URLs and upload id from its stored rows and never initialises
// again while it has channels. A completion refused with 404 (the service
// knows no open upload of that id) lets the file's next preparation drop
// those channels and send the file again under a new upload, once.
class CUploadFileMultiPart : public CUploadFileBase {
 public:
  static const uint32_t kMaxParts = 1000;

  // partSize: bytes per part, never 0.
  CUploadFileMultiPart(const CUploadManager::FileDesc& desc, CUploadGroup* group,
                       uint64_t bufferSize, uint64_t partSize);
  ~CUploadFileMultiPart() override;

  // Reads the size, divides the file and asks the service for the parts'
  // URLs: 0, the size error, or 11 when the service gave no usable answer.
  // Each part goes at offset (number - 1) x part size, whatever the order
  // in which the answer lists the parts.
  dt_error initialize(bool computeDigests) override;

  uint64_t partSize() const { return m_partSize; }

 protected:
  bool onComplete() override;
  void onCancel() override;

 private:
  // Tells the service to drop the upload id; retry: a failed call is sent
  // a second time. REQUIRES: the parent alive (a preparation, or the
  // report mutex held).
  void abortUpload(const std::string& id, bool retry);

  uint64_t m_partSize;  // Engine thread (initialize).
  CRestApiMultiPartUploadInitialize::Response m_initializeResponse;
  std::map<uint32_t, uint64_t> m_partSizes;  // Part number -> size.
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_FILES_UPLOAD_CUPLOAD_FILE_MULTI_PART_H_
