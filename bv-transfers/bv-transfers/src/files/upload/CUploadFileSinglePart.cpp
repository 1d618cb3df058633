/*
 * Sends a whole file through one channel to the upload URL in its descriptor, without an
 * initialise call. Preparation runs the base class's initializeNoDb first and creates the channel
 * only if that succeeds; a cancel is reported to the service as a status update.
 */
#include "files/upload/CUploadFileSinglePart.h"

#include <string>

#include "groups/CUploadGroup.h"
#include "log/LogLine.h"
#include "rest/CRestApiFileStatusUpdate.h"

namespace bv_transfers {

CUploadFileSinglePart::CUploadFileSinglePart(const CUploadManager::FileDesc& desc,
                                             CUploadGroup* group, uint64_t bufferSize)
    : CUploadFileBase(desc, group, bufferSize) {}

// Detached first: a channel event must never reach a half-destroyed file.
CUploadFileSinglePart::~CUploadFileSinglePart() { uninitialize(); }

dt_error CUploadFileSinglePart::initialize(bool /*computeDigests*/) {
  const dt_error r = initializeNoDb();
  if (r != DT_SUCCESS) return r;
  BV_BLOG_INFO(m_logger, "Initiating single-part upload of a file with uid " << m_fileDesc.uid);
  // Number 0 sets this channel apart from multi-part ones, which count from 1.
  createChannel(m_fileDesc.uploadUrl, 0, getFileSize(), m_fileDesc.headers, 0, true);
  return DT_SUCCESS;
}

// On the first cancelled channel's thread, with the report mutex held.
void CUploadFileSinglePart::onCancel() {
  CUploadGroup* group = getParentGroup();
  // The bucket id and token come from the group, so without it no request can be built.
  if (group == nullptr) return;
  CRestApiFileStatusUpdate::RequestDetails details;
  details.fileId = m_fileDesc.uid;
  group->getBucketId(details.bucketId);
  group->getBucketToken(details.token);
  details.progress = bytesTransferredNow();
  details.status = CRestApiFileStatusUpdate::RequestDetails::CANCELLED;
  if (sendRestRequest<CRestApiFileStatusUpdate>(details) != DT_SUCCESS)
    BV_BLOG_ERROR(m_logger, "Error calling cancel REST API!");
}

}  // namespace bv_transfers
