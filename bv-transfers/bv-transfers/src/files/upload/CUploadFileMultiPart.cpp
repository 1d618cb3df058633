#include "files/upload/CUploadFileMultiPart.h"

#include <algorithm>
#include <string>

#include "db/CFilesDbInfo.h"
#include "groups/CUploadGroup.h"
#include "log/LogLine.h"
#include "rest/CRestApiMultiPartUploadAbort.h"
#include "rest/CRestApiMultiPartUploadComplete.h"
#include "utils/hash_calculate.h"

namespace bv_transfers {

const uint32_t CUploadFileMultiPart::kMaxParts;

namespace {
// The managers' minimum multi-part size; they never pass 0.
const uint64_t kDefaultPartSize = 52428800;
}  // namespace

CUploadFileMultiPart::CUploadFileMultiPart(const CUploadManager::FileDesc& desc,
                                           CUploadGroup* group, uint64_t bufferSize,
                                           uint64_t partSize)
    : CUploadFileBase(desc, group, bufferSize),
      m_partSize(partSize != 0 ? partSize : kDefaultPartSize) {}

// Detached first: a channel event must never reach a half-destroyed file.
CUploadFileMultiPart::~CUploadFileMultiPart() { uninitialize(); }

dt_error CUploadFileMultiPart::initialize(bool computeDigests) {
  const dt_error r = initializeNoDb();
  BV_BLOG_INFO(m_logger, "Initiated multipart upload of a file with uid " << m_fileDesc.uid);
  if (r != DT_SUCCESS) return r;

  const uint64_t fileSize = getFileSize();
  CRestApiMultiPartUploadInitialize::RequestDetails request;
  request.fileId = m_fileDesc.uid;
  // The group is the caller (its preparation): alive for the whole call.
  if (CUploadGroup* group = getParentGroup()) {
    group->getBucketId(request.bucketId);
    group->getBucketToken(request.token);
  }
  request.size = fileSize;
  if (computeDigests) {
    BV_BLOG_INFO(m_logger,
                 "Requested calculation of MD5 checksum of a file with id " << m_fileDesc.uid);
    if (!hash_calculate::Md5CalculateFile(request.md5Digest, m_localPath, 0, 0)) {
      BV_BLOG_ERROR(m_logger, "Unable to calculate md5 checksum for file " << m_fileDesc.uid);
      request.md5Digest.clear();
    }
  }

  // In 64 bits: a large file with small parts must not wrap below the cap.
  const uint64_t wanted = fileSize / m_partSize + (fileSize % m_partSize ? 1 : 0);
  uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(wanted, kMaxParts));
  if (wanted > kMaxParts) m_partSize = fileSize / kMaxParts + (fileSize % kMaxParts ? 1 : 0);
  BV_BLOG_INFO(m_logger, "Trying to divide file onto " << count
                                                       << " parts. File uid: " << m_fileDesc.uid);
  m_partSizes.clear();
  uint64_t remaining = fileSize;
  for (uint32_t i = 0; i < count; ++i) {
    CRestApiMultiPartUploadInitialize::RequestDetails::Part part;
    part.number = i + 1;
    part.size = std::min(m_partSize, remaining);
    if (computeDigests &&
        !hash_calculate::Md5CalculateFile(part.md5Digest, m_localPath, i * m_partSize,
                                          part.size)) {
      BV_BLOG_ERROR(m_logger, "Unable to calculate md5 checksum for part " << i);
      part.md5Digest.clear();
    }
    request.parts.push_back(part);
    m_partSizes[part.number] = part.size;
    remaining -= part.size;
  }

  CRestApiMultiPartUploadInitialize::Response response;
  const dt_error sent =
      sendRestRequest<CRestApiMultiPartUploadInitialize>(request, response);
  if (sent != DT_SUCCESS) {
    BV_BLOG_ERROR(m_logger, "Multi-part upload could not be initialized: " << sent);
    return DT_REQUEST_REFUSED;
  }
  // The answer numbers its parts 1..n (checked when it is read); a part
  // left out would be missing from the completed upload.
  if (response.parts.size() != count) {
    BV_BLOG_ERROR(m_logger, "Multi-part initialize answer lists " << response.parts.size()
                                                                  << " parts, " << count
                                                                  << " were asked for");
    // The service has opened an upload that will never be completed.
    // Once: a second abort of an id that the service has already dropped
    // would only fail again.
    if (!response.uploadId.empty()) abortUpload(response.uploadId, false);
    return DT_REQUEST_REFUSED;
  }
  m_initializeResponse = response;

  // The id is stored before the channel rows: rows restored without it
  // could never be completed, while an id without rows only initialises
  // again.
  setUploadId(m_initializeResponse.uploadId);
  BV_BLOG_INFO(m_logger, "Received upload id: " << m_initializeResponse.uploadId);
  if (!m_filesTable.isNull())
    m_filesTable->setUploadId(m_fileDesc.uid, m_initializeResponse.uploadId);

  for (const auto& part : m_initializeResponse.parts) {
    const uint32_t number = static_cast<uint32_t>(part.number);
    const auto size = m_partSizes.find(number);
    const uint64_t offset = static_cast<uint64_t>(number - 1) * m_partSize;
    createChannel(part.url, offset, size == m_partSizes.end() ? 0 : size->second, part.headers,
                  number, true);
  }
  return DT_SUCCESS;
}

// On the last part's channel thread with the report mutex held, or in a
// preparation or reset (the group's own call).
bool CUploadFileMultiPart::onComplete() {
  CUploadGroup* group = getParentGroup();
  if (group == nullptr) return false;
  CRestApiMultiPartUploadComplete::RequestDetails details;
  details.fileId = m_fileDesc.uid;
  group->getBucketId(details.bucketId);
  group->getBucketToken(details.token);
  details.uploadId = uploadId();
  details.numberOfParts = completedChannelCount();
  int status = 0;
  const dt_error r =
      sendRestRequestWithStatus<CRestApiMultiPartUploadComplete>(details, status);
  if (r != DT_SUCCESS) {
    BV_BLOG_ERROR(m_logger, "Error calling multipart complete REST API!");
    // 404: the service has no open upload of that id (it completed it for
    // an answer that never got stored, or dropped it), and asking again
    // can never succeed; other refusals may pass on a later try.
    if (r == DT_REQUEST_REFUSED && status == 404) setNoSuchUpload();
    return false;
  }
  return true;
}

// On the first cancelled channel's thread, with the report mutex held.
void CUploadFileMultiPart::onCancel() { abortUpload(uploadId(), true); }

void CUploadFileMultiPart::abortUpload(const std::string& id, bool retry) {
  CUploadGroup* group = getParentGroup();
  if (group == nullptr) return;
  CRestApiMultiPartUploadBase::RequestDetails details;
  details.fileId = m_fileDesc.uid;
  group->getBucketId(details.bucketId);
  group->getBucketToken(details.token);
  details.uploadId = id;
  dt_error r = DT_SUCCESS;
  if (retry) {
    r = sendRestRequest<CRestApiMultiPartUploadAbort>(details);
  } else {
    CRestApiMultiPartUploadAbort call;
    r = call.sendRequest(details);
    if (r == DT_SUCCESS) r = call.receiveResponse();
  }
  if (r != DT_SUCCESS) BV_BLOG_ERROR(m_logger, "Error calling multipart abort REST API!");
}

}  // namespace bv_transfers
