#include "bv-transfers/CDownloadManager.h"

namespace bv_transfers {

CDownloadManager::CDownloadManager() : m_impl(nullptr) {}
CDownloadManager::~CDownloadManager() { stopPowerHandling(); }
CDownloadManager::Configuration CDownloadManager::getConfiguration() { return Configuration(); }
int CDownloadManager::setConfiguration(const Configuration&) { return 2; }
int CDownloadManager::createGroup(const std::string&, const std::string&, const std::string&,
                                  unsigned long long, const std::wstring&) { return -1; }
int CDownloadManager::findGroupByBucketId(const std::string&) { return -1; }
void CDownloadManager::subscribeToEvents(ICallback*) {}
void CDownloadManager::queueFiles(int, const std::vector<FileDownloadDetails>&) {}
void CDownloadManager::dequeueFiles(int, const std::vector<FileDownloadDetails>&) {}
int CDownloadManager::getGroupState(int, GroupState&) { return 2; }
void CDownloadManager::pauseGroup(int) {}
void CDownloadManager::resumeGroup(int) {}
void CDownloadManager::cancelGroup(int) {}
void CDownloadManager::startup() {}
void CDownloadManager::shutdown() {}
bool CDownloadManager::hasActiveTransfers() { return false; }
void CDownloadManager::fetchGroupsInfo(std::vector<GroupState>&) {}
int CDownloadManager::getGroupsCount() { return 0; }

}  // namespace bv_transfers
