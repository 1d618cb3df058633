#include "bv-transfers/CUploadManager.h"

namespace bv_transfers {

CUploadManager::CUploadManager() : m_impl(nullptr) {}
CUploadManager::~CUploadManager() { stopPowerHandling(); }
CUploadManager::Configuration CUploadManager::getConfiguration() { return Configuration(); }
int CUploadManager::setConfiguration(const Configuration&) { return 2; }
int CUploadManager::createGroup(const std::string&, const std::string&, const std::string&,
                                unsigned long long) { return -1; }
int CUploadManager::findGroupByBucketId(const std::string&) { return -1; }
void CUploadManager::subscribeToEvents(ICallback*) {}
void CUploadManager::queueFiles(int, const std::vector<FileDesc>&) {}
void CUploadManager::dequeueFile(int, const std::vector<FileDesc>&) {}
void CUploadManager::markQueue(int) {}
void CUploadManager::unmarkQueue(int) {}
bool CUploadManager::isQueueMarked(int) { return false; }
int CUploadManager::getGroupState(int, GroupState&) { return 2; }
void CUploadManager::pauseGroup(int) {}
void CUploadManager::resumeGroup(int) {}
void CUploadManager::cancelGroup(int) {}
void CUploadManager::startup() {}
void CUploadManager::shutdown() {}
bool CUploadManager::hasActiveTransfers() { return false; }
void CUploadManager::fetchGroupsInfo(std::vector<GroupState>&) {}
int CUploadManager::getGroupsCount() { return 0; }

}  // namespace bv_transfers
