/*
 * Construction and assignment of the download records, where each operator names the fields it
 * copies, so a field added to a record is lost on assignment until it is listed here.
 */
#include "bv-transfers/CDownloadManager.h"

namespace bv_transfers {

CDownloadManager::GroupState::GroupState() : CTransferManagerBase::GroupState() {}

CDownloadManager::GroupState& CDownloadManager::GroupState::operator=(
    const GroupState& other) {
  // Copies the inherited fields, which would otherwise keep their old values.
  CTransferManagerBase::GroupState::operator=(other);
  downloadFolder = other.downloadFolder;
  return *this;
}

CDownloadManager::FileDownloadDetails&
CDownloadManager::FileDownloadDetails::operator=(
    const FileDownloadDetails& other) {
  fileId = other.fileId;
  path = other.path;
  size = other.size;
  modified = other.modified;
  md5Digest = other.md5Digest;
  url = other.url;
  expires = other.expires;
  return *this;
}

}  // namespace bv_transfers
