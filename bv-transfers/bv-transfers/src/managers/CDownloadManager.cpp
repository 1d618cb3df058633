/*
 * Passes the calls of the public manager to a CDownloadManagerProxy it owns, and keeps exceptions
 * derived from std::exception away from the caller. Calls with a result go through forward, those
 * without through forwardVoid. Most proxy methods already catch such exceptions and return a
 * fallback of their own, so the handlers here see what gets past them, for instance from
 * subscribeToEvents and getGroupsCount.
 */
#include "bv-transfers/CDownloadManager.h"

#include <exception>
#include <new>

#include "log/LogLine.h"
#include "managers/CDownloadManagerProxy.h"

namespace bv_transfers {

namespace {

// Runs op on the implementation; an exception is logged as the method's
// failure and gives fallback. A facade without implementation gives
// fallback too.
template <class R, class Op>
R forward(CDownloadManagerProxy* impl, const char* method, R fallback, Op op) {
  if (impl == nullptr) return fallback;
  try {
    // R is deduced from fallback alone and op's result is converted to it: with fallback -1 it is
    // int. Exceptions not derived from std::exception pass through.
    return op(*impl);
  } catch (const std::exception& e) {
    BV_LOG_ERROR("Exception when executing method " << method << ": " << e.what());
  }
  return fallback;
}

// As forward, for operations without a result: the caller gets no sign of a failure, which shows
// in the log only.
template <class Op>
void forwardVoid(CDownloadManagerProxy* impl, const char* method, Op op) {
  if (impl == nullptr) return;
  try {
    op(*impl);
  } catch (const std::exception& e) {
    BV_LOG_ERROR("Exception when executing method " << method << ": " << e.what());
  }
}

}  // namespace

// nothrow covers the allocation only: without memory m_impl is null and later calls give their
// fallbacks. An exception from the proxy's constructor itself still leaves this one.
CDownloadManager::CDownloadManager() : m_impl(new (std::nothrow) CDownloadManagerProxy()) {}

CDownloadManager::~CDownloadManager() {
  // No sleep notice or wake answer may reach a manager being destroyed.
  stopPowerHandling();
  // Deleting null does nothing, so a failed allocation needs no check here.
  delete m_impl;
}

CDownloadManager::Configuration CDownloadManager::getConfiguration() {
  return forward(m_impl, "getConfiguration", Configuration(),
                 [](CDownloadManagerProxy& p) { return p.getConfiguration(); });
}

// Gives 0 on success and 2 on an exception or a missing implementation.
int CDownloadManager::setConfiguration(const Configuration& configuration) {
  return forward(m_impl, "setConfiguration", 2,
                 [&](CDownloadManagerProxy& p) { return p.setConfiguration(configuration); });
}

// -1 means that no id could be given; findGroupByBucketId uses the same value for a bucket without
// a group.
int CDownloadManager::createGroup(const std::string& bucketId, const std::string& bucketType,
                                  const std::string& bucketToken, unsigned long long tokenExpires,
                                  const std::wstring& downloadFolder) {
  return forward(m_impl, "createGroup", -1, [&](CDownloadManagerProxy& p) {
    return p.createGroup(bucketId, bucketType, bucketToken, tokenExpires, downloadFolder);
  });
}

int CDownloadManager::findGroupByBucketId(const std::string& bucketId) {
  return forward(m_impl, "findGroupByBucketId", -1,
                 [&](CDownloadManagerProxy& p) { return p.findGroupByBucketId(bucketId); });
}

void CDownloadManager::subscribeToEvents(ICallback* callback) {
  forwardVoid(m_impl, "subscribeToEvents", [&](CDownloadManagerProxy& p) { p.subscribeToEvents(callback); });
}

void CDownloadManager::queueFiles(int groupId, const std::vector<FileDownloadDetails>& files) {
  forwardVoid(m_impl, "queueFiles", [&](CDownloadManagerProxy& p) { p.queueFiles(groupId, files); });
}

void CDownloadManager::dequeueFiles(int groupId, const std::vector<FileDownloadDetails>& files) {
  forwardVoid(m_impl, "dequeueFiles", [&](CDownloadManagerProxy& p) { p.dequeueFiles(groupId, files); });
}

// Gives 0 with state filled, 1 for an unknown group with state left as it was, and 2 on an
// exception or a missing implementation.
int CDownloadManager::getGroupState(int groupId, GroupState& state) {
  return forward(m_impl, "getGroupState", 2,
                 [&](CDownloadManagerProxy& p) { return p.getGroupState(groupId, state); });
}

void CDownloadManager::pauseGroup(int groupId) {
  forwardVoid(m_impl, "pauseGroup", [&](CDownloadManagerProxy& p) { p.pauseGroup(groupId); });
}

void CDownloadManager::resumeGroup(int groupId) {
  forwardVoid(m_impl, "resumeGroup", [&](CDownloadManagerProxy& p) { p.resumeGroup(groupId); });
}

void CDownloadManager::cancelGroup(int groupId) {
  forwardVoid(m_impl, "cancelGroup", [&](CDownloadManagerProxy& p) { p.cancelGroup(groupId); });
}

void CDownloadManager::startup() {
  forwardVoid(m_impl, "startup", [](CDownloadManagerProxy& p) { p.startup(); });
}

void CDownloadManager::shutdown() {
  forwardVoid(m_impl, "shutdown", [](CDownloadManagerProxy& p) { p.shutdown(); });
}

// false can also mean that the question failed, so it does not prove the engine idle.
bool CDownloadManager::hasActiveTransfers() {
  return forward(m_impl, "hasActiveTransfers", false,
                 [](CDownloadManagerProxy& p) { return p.hasActiveTransfers(); });
}

void CDownloadManager::fetchGroupsInfo(std::vector<GroupState>& states) {
  forwardVoid(m_impl, "fetchGroupsInfo", [&](CDownloadManagerProxy& p) { p.fetchGroupsInfo(states); });
}

int CDownloadManager::getGroupsCount() {
  return forward(m_impl, "getGroupsCount", 0, [](CDownloadManagerProxy& p) { return p.getGroupsCount(); });
}

}  // namespace bv_transfers
