/*
 * Construction and assignment of the upload records, which extend the base records; the operators
 * copy just what they list, so a new field has to be added to them as well.
 */
#include "bv-transfers/CUploadManager.h"

namespace bv_transfers {

CUploadManager::Configuration::Configuration()
    : CTransferManagerBase::Configuration(),
      serverTransferProgressInterval(300000) {}

CUploadManager::GroupState::GroupState()
    : CTransferManagerBase::GroupState(), marked(false) {}

CUploadManager::GroupState& CUploadManager::GroupState::operator=(
    const GroupState& other) {
  // Without this call only the mark would be copied.
  CTransferManagerBase::GroupState::operator=(other);
  marked = other.marked;
  return *this;
}

CUploadManager::FileDesc& CUploadManager::FileDesc::operator=(
    const FileDesc& other) {
  uid = other.uid;
  fileUrl = other.fileUrl;
  uploadUrl = other.uploadUrl;
  headers = other.headers;
  return *this;
}

}  // namespace bv_transfers
