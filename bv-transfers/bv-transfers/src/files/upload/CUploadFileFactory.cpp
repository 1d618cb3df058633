/*
 * Decides whether an upload becomes a single-part or a multi-part file, either from the sizes
 * known at queueing or from the number of stored channel rows. Both overloads build the object
 * through one wrapper, so a failed allocation or a standard exception from a constructor reaches
 * the caller as null.
 */
#include "files/upload/CUploadFileFactory.h"

#include <exception>
#include <new>

#include "files/upload/CUploadFileMultiPart.h"
#include "files/upload/CUploadFileSinglePart.h"
#include "log/LogLine.h"

namespace bv_transfers {

const uint64_t CUploadFileFactory::kRestoredPartSize;

namespace {

// Buffers sized by the transfer speed.
const uint64_t kDynamicBuffers = 0;

template <class Make>
IUploadFile* makeWithoutThrowing(Make make) {
  try {
    return make();
  } catch (const std::exception& e) {
    BV_LOG_ERROR("Unable to create upload file: " << e.what());
  }
  return nullptr;
}

}  // namespace

IUploadFile* CUploadFileFactory::create(const CUploadManager::FileDesc& desc, CUploadGroup* group,
                                        uint64_t partSize, uint64_t fileSize,
                                        bool multiPart) {
  return makeWithoutThrowing([&]() -> IUploadFile* {
    CUploadFileBase* file = nullptr;
    // The comparison is strict: with a partSize of 4096, a file of 4096 bytes stays single-part
    // and one of 4097 becomes multi-part.
    if (fileSize > partSize || multiPart)
      file = new (std::nothrow) CUploadFileMultiPart(desc, group, kDynamicBuffers, partSize);
    else
      file = new (std::nothrow) CUploadFileSinglePart(desc, group, kDynamicBuffers);
    if (file != nullptr) file->setQueuedFileSize(fileSize);
    return file;
  });
}

IUploadFile* CUploadFileFactory::create(const CUploadManager::FileDesc& desc, CUploadGroup* group,
                                        unsigned storedChannelCount) {
  return makeWithoutThrowing([&]() -> IUploadFile* {
    // One row does not settle the kind: without an upload URL it is taken for a multi-part file of
    // one part.
    if (storedChannelCount == 0 || (storedChannelCount == 1 && !desc.uploadUrl.empty()))
      return new (std::nothrow) CUploadFileSinglePart(desc, group, kDynamicBuffers);
    return new (std::nothrow)
        CUploadFileMultiPart(desc, group, kDynamicBuffers, kRestoredPartSize);
  });
}

}  // namespace bv_transfers
