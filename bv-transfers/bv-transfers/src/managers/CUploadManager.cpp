/*
 * Passes the public upload API on to a CUploadManagerProxy that the facade creates and owns. Calls
 * go through forward or forwardVoid, which keep exceptions derived from std::exception from
 * reaching the caller: they are logged under the method's name and replaced by a fallback value.
 * The base class drives startup and shutdown too, from wake answers and sleep notices, so the
 * destructor has to end that traffic before it deletes the implementation.
 */
#include "bv-transfers/CUploadManager.h"

#include <exception>
#include <new>

#include "log/LogLine.h"
#include "managers/CUploadManagerProxy.h"

namespace bv_transfers {

namespace {

// Runs op on the implementation; an exception is logged as the method's
// failure and gives fallback. A facade without implementation gives
// fallback too.
template <class R, class Op>
R forward(CUploadManagerProxy* impl, const char* method, R fallback, Op op) {
  if (impl == nullptr) return fallback;
  try {
    return op(*impl);
  } catch (const std::exception& e) {
    BV_LOG_ERROR("Exception when executing method " << method << ": " << e.what());
  }
  return fallback;
}

// forward for methods without a result: a failure shows only in the log, and a missing
// implementation not even there.
template <class Op>
void forwardVoid(CUploadManagerProxy* impl, const char* method, Op op) {
  if (impl == nullptr) return;
  try {
    op(*impl);
  } catch (const std::exception& e) {
    BV_LOG_ERROR("Exception when executing method " << method << ": " << e.what());
  }
}

}  // namespace

// nothrow covers only the allocation: without memory m_impl is null and calls give their
// fallbacks, while an exception from the proxy's constructor still reaches the caller.
CUploadManager::CUploadManager() : m_impl(new (std::nothrow) CUploadManagerProxy()) {}

CUploadManager::~CUploadManager() {
  // No sleep notice or wake answer may reach a manager being destroyed.
  stopPowerHandling();
  // Must follow the stop above, since a notice in between would call into the deleted object. The
  // base destructor stops once more and finds nothing left to do.
  delete m_impl;
}

CUploadManager::Configuration CUploadManager::getConfiguration() {
  return forward(m_impl, "getConfiguration", Configuration(),
                 [](CUploadManagerProxy& p) { return p.getConfiguration(); });
}

int CUploadManager::setConfiguration(const Configuration& configuration) {
  // The implementation returns 0, so 2 means that it threw or does not exist.
  return forward(m_impl, "setConfiguration", 2,
                 [&](CUploadManagerProxy& p) { return p.setConfiguration(configuration); });
}

int CUploadManager::createGroup(const std::string& bucketId, const std::string& bucketType,
                                const std::string& bucketToken, unsigned long long tokenExpires) {
  return forward(m_impl, "createGroup", -1, [&](CUploadManagerProxy& p) {
    return p.createGroup(bucketId, bucketType, bucketToken, tokenExpires);
  });
}

int CUploadManager::findGroupByBucketId(const std::string& bucketId) {
  // -1 stands both for an unknown bucket and for a failed call; only the log tells them apart.
  return forward(m_impl, "findGroupByBucketId", -1,
                 [&](CUploadManagerProxy& p) { return p.findGroupByBucketId(bucketId); });
}

void CUploadManager::subscribeToEvents(ICallback* callback) {
  forwardVoid(m_impl, "subscribeToEvents", [&](CUploadManagerProxy& p) { p.subscribeToEvents(callback); });
}

void CUploadManager::queueFiles(int groupId, const std::vector<FileDesc>& files) {
  forwardVoid(m_impl, "queueFiles", [&](CUploadManagerProxy& p) { p.queueFiles(groupId, files); });
}

void CUploadManager::dequeueFile(int groupId, const std::vector<FileDesc>& files) {
  forwardVoid(m_impl, "dequeueFile", [&](CUploadManagerProxy& p) { p.dequeueFile(groupId, files); });
}

void CUploadManager::markQueue(int groupId) {
  forwardVoid(m_impl, "markQueue", [&](CUploadManagerProxy& p) { p.markQueue(groupId); });
}

void CUploadManager::unmarkQueue(int groupId) {
  forwardVoid(m_impl, "unmarkQueue", [&](CUploadManagerProxy& p) { p.unmarkQueue(groupId); });
}

bool CUploadManager::isQueueMarked(int groupId) {
  return forward(m_impl, "isQueueMarked", false,
                 [&](CUploadManagerProxy& p) { return p.isQueueMarked(groupId); });
}

int CUploadManager::getGroupState(int groupId, GroupState& state) {
  // 0 means state was filled, 1 that the group is unknown and state untouched, 2 that the call
  // threw or has no implementation.
  return forward(m_impl, "getGroupState", 2,
                 [&](CUploadManagerProxy& p) { return p.getGroupState(groupId, state); });
}

void CUploadManager::pauseGroup(int groupId) {
  forwardVoid(m_impl, "pauseGroup", [&](CUploadManagerProxy& p) { p.pauseGroup(groupId); });
}

void CUploadManager::resumeGroup(int groupId) {
  forwardVoid(m_impl, "resumeGroup", [&](CUploadManagerProxy& p) { p.resumeGroup(groupId); });
}

void CUploadManager::cancelGroup(int groupId) {
  forwardVoid(m_impl, "cancelGroup", [&](CUploadManagerProxy& p) { p.cancelGroup(groupId); });
}

void CUploadManager::startup() {
  // After a wake this runs with the base mutex held, so a subscriber that blocks in its callback
  // also holds up the next sleep notice.
  forwardVoid(m_impl, "startup", [](CUploadManagerProxy& p) { p.startup(); });
}

void CUploadManager::shutdown() {
  forwardVoid(m_impl, "shutdown", [](CUploadManagerProxy& p) { p.shutdown(); });
}

bool CUploadManager::hasActiveTransfers() {
  return forward(m_impl, "hasActiveTransfers", false,
                 [](CUploadManagerProxy& p) { return p.hasActiveTransfers(); });
}

void CUploadManager::fetchGroupsInfo(std::vector<GroupState>& states) {
  forwardVoid(m_impl, "fetchGroupsInfo", [&](CUploadManagerProxy& p) { p.fetchGroupsInfo(states); });
}

int CUploadManager::getGroupsCount() {
  return forward(m_impl, "getGroupsCount", 0, [](CUploadManagerProxy& p) { return p.getGroupsCount(); });
}

}  // namespace bv_transfers
