#ifndef BV_TRANSFERS_GROUPS_CGROUP_BASE_H_
#define BV_TRANSFERS_GROUPS_CGROUP_BASE_H_

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>

#include <Poco/Mutex.h>
#include <Poco/Timestamp.h>

#include "bv-transfers/CTransferManagerBase.h"
#include "bv-transfers/GroupErrorType.h"
#include "engine/ITransferEngineCallback.h"
#include "engine/ITransferGroup.h"
#include "groups/GroupInitParams.h"
#include "log/CBucketSpecificLogger.h"
#include "log/LogLine.h"
#include "progress/CTransferProgressTracker.h"
#include "rest/CRestApiBucketStatusRetrieve.h"
#include "restarter/CFailedGroupsRestarter.h"

namespace bv_transfers {

// What upload and download groups share: the bucket's identity, the group
// mutex, the progress tracker and log prefix, pause and resume, the
// bucket-expiry test against the service, and the automatic-retry counter
// with the failed-groups restarter. ICallback is the manager's callback
// interface; the subclass owns the group's state record and reaches it
// through the hooks.
//
// State machine (GroupStatus): 0 -> TRANSFERRING when files arrive;
// TRANSFERRING -> COMPLETED when every valid file completed (uploads also
// need their queue marked); any -> ERRORED when every file is finished and
// not all valid ones completed, or the bucket expired (counted once, on
// the way in; a paused group stays PAUSED); ERRORED ->
// TRANSFERRING when a file moves again; any -> PAUSED by pauseGroup or
// after kMaxAutoRetries automatic restarts; any -> TRANSFERRING by a resume
// (an automatic one leaves a paused group alone, and a pause during the
// resume's bucket-status request drops it).
//
// Locking: m_mutex (not recursive) guards the files, the state record, the
// tracker's use, m_retryCounter and m_pauseCount. Hooks and the operations marked
// REQUIRES run with it held and must not take it again. The application's
// callbacks run with it held. Lock order: a file's mutex, then m_mutex,
// then the restarter's mutex and an engine's request-queue mutex. A group
// never takes an engine's list mutex nor the registry's. The blocking
// bucket-status request of a resume runs without m_mutex.
template <class ICallback>
class CGroupBase : public ITransferGroup {
 public:
  // Automatic restarts before a failure pauses the group.
  static const unsigned kMaxAutoRetries = 10;
  // At most one progress event per group in this many microseconds while
  // nothing else changes.
  static constexpr Poco::Timestamp::TimeDiff kEventInterval = 250000;

  explicit CGroupBase(const GroupInitParams& params)
      : m_bucketId(params.bucketId),
        m_groupId(params.groupId),
        m_bucketToken(params.bucketToken),
        m_bucketType(params.bucketType),
        m_tokenExpires(params.tokenExpires),
        m_expired(false),
        m_retryCounter(0),
        m_pauseCount(0),
        m_logger(params.bucketId, static_cast<uint32_t>(params.groupId), std::string(),
                 CBucketSpecificLogger::kNoChannel),
        m_callback(static_cast<ICallback*>(params.callback)) {}
  ~CGroupBase() override {}
  CGroupBase(const CGroupBase&) = delete;
  CGroupBase& operator=(const CGroupBase&) = delete;

  void pauseGroup() override {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    ++m_pauseCount;
    updateGroupState(CTransferManagerBase::GROUP_STATUS_PAUSED, transfer_defs::GROUP_ERROR_NONE);
    m_tracker.Pause();
    onPause();
  }

  // Only queues the resume on the group's engine; nothing without one.
  // Takes no lock (the restarter calls it).
  void resumeGroup(bool autoResume) override {
    ITransferEngineCallback* engine = getEngineCallback();
    if (engine) engine->requestGroupResume(this, autoResume);
  }

  // Engine thread. The bucket-status request runs before the group mutex
  // is taken: it may block for a whole round trip, and the group's channels
  // report under that mutex meanwhile. A pause that lands during the
  // request wins: the resume is dropped. An automatic resume leaves a
  // paused group alone.
  void resumeGroupAsync(bool autoResume) override {
    unsigned pausesBefore = 0;
    bool skip = false;
    {
      Poco::FastMutex::ScopedLock lock(m_mutex);
      pausesBefore = m_pauseCount;
      skip = autoResume && isPausedLocked();
    }
    if (skip) {
      BV_BLOG_INFO(m_logger, "Group " << m_groupId << " is paused; automatic resume skipped");
    } else {
      ExpiryCheck check;
      try {
        check.expired = isBucketExpired();
        check.done = true;
      } catch (const std::exception& e) {
        check.failure = e.what();
      }
      Poco::FastMutex::ScopedLock lock(m_mutex);
      if (m_pauseCount != pausesBefore)
        BV_BLOG_WARNING(m_logger, "Group " << m_groupId
                                           << " was paused while resuming; resume dropped");
      else
        resumeLocked(autoResume, check);
    }
    try {
      onResumeUnlocked();
    } catch (const std::exception& e) {
      BV_BLOG_ERROR(m_logger, "resumeGroupAsync" << ": exception: " << e.what());
    }
  }

 private:
  struct ExpiryCheck {
    bool done = false;
    bool expired = false;
    std::string failure;  // What the request threw when it did not finish.
  };

  // REQUIRES: m_mutex held.
  void resumeLocked(bool autoResume, const ExpiryCheck& check) {
    try {
      updateGroupState(CTransferManagerBase::GROUP_STATUS_TRANSFERRING,
                       transfer_defs::GROUP_ERROR_NONE);
      unregisterAtRestarter();
      if (!check.done) {
        BV_BLOG_ERROR(m_logger, "resumeGroupAsync" << ": exception: " << check.failure);
        return;
      }
      m_expired = check.expired;
      if (!errorIfBucketExpiredFlagSet()) return;
      if (!autoResume) {
        BV_BLOG_WARNING(m_logger, "Group is manually resumed, resetting error counter");
        updateRetryCounter(0, true);
        onManualResume();
      }
      m_tracker.Resume();
      onResume();
    } catch (const std::exception& e) {
      BV_BLOG_ERROR(m_logger, "resumeGroupAsync" << ": exception: " << e.what());
    }
  }

 public:
  void cancelGroup() override { unregisterAtRestarter(); }
  bool isExpired() override { return m_expired; }
  void loadInfoFromDb() override {}

  void setCallback(void* callback) override {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    m_callback = static_cast<ICallback*>(callback);
  }

  void getBucketId(std::string& out) override { out = m_bucketId; }
  void getBucketToken(std::string& out) override { out = m_bucketToken; }
  int getId() override { return m_groupId; }

  // notify false: the stored counter is not written back (restore).
  void setRetryCounter(unsigned value, bool notify) override {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    updateRetryCounter(value, notify);
  }

  unsigned getRetryCounter() {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    return m_retryCounter;
  }

 protected:
  // --- Hooks; REQUIRES: m_mutex held. ---
  // The subclass resumes its files.
  virtual void onResume() = 0;
  // After onResume, on the same thread, without m_mutex: for file calls
  // that take the file's own mutex (which comes before the group's).
  virtual void onResumeUnlocked() {}
  // Before onResume, when the user (not the restarter) resumes.
  virtual void onManualResume() {}
  // Whether the group's record is paused.
  virtual bool isPausedLocked() = 0;
  // Sets the record's status; PAUSED sets the paused mark and stores it,
  // TRANSFERRING clears a set paused mark, ERRORED takes errorType; then
  // tells the application.
  virtual void updateGroupState(CTransferManagerBase::GroupStatus status,
                                transfer_defs::GroupErrorType errorType) = 0;
  virtual void onPause() = 0;
  // Stores m_retryCounter in the group's row.
  virtual void onRetryCounterChanged() = 0;
  // Any thread, no lock: the engine is fixed at construction.
  virtual ITransferEngineCallback* getEngineCallback() = 0;

  // A blocking request to the service. A failed request counts as not
  // expired.
  virtual bool isBucketExpired() {
    CRestApiBucketStatusRetrieve request;
    CRestApiBucketStatusRetrieve::RequestDetails details{m_bucketId, m_bucketToken};
    if (request.sendRequest(details) != DT_SUCCESS) return false;
    CRestApiBucketStatusRetrieve::ResponseDetails response;
    if (request.receiveResponse(response) != DT_SUCCESS) return false;
    return response.status == CRestApiBucketStatusRetrieve::ResponseDetails::EXPIRED ||
           response.status == CRestApiBucketStatusRetrieve::ResponseDetails::DELETED;
  }
  // REQUIRES: m_mutex not held (a blocking request).
  void updateExpiredFlag() { m_expired = isBucketExpired(); }

  // A change of file status left the group errored: counts an automatic
  // restart, or pauses the group once they are used up. REQUIRES: m_mutex.
  void processError() {
    if (m_expired) return;  // Not retried; only a manual resume helps.
    m_tracker.Pause();
    if (m_retryCounter < kMaxAutoRetries) {
      BV_BLOG_INFO(m_logger,
                   "Group " << m_groupId << ": error counter is: " << m_retryCounter);
      updateRetryCounter(m_retryCounter + 1, true);
      if (CFailedGroupsRestarter* r = CFailedGroupsRestarter::getInstance())
        r->registerFailedGroup(this);
    } else {
      BV_BLOG_ERROR(m_logger, "Group " << m_groupId
                                       << " has reached maximum number of auto retires ("
                                       << kMaxAutoRetries
                                       << "). Not registering group in group restarter. Group "
                                          "has to be restarted manually.");
      updateGroupState(CTransferManagerBase::GROUP_STATUS_PAUSED,
                       transfer_defs::GROUP_ERROR_NONE);
    }
  }

  // --- What both state computations share; REQUIRES: m_mutex held. ---

  // The event throttle: due once kEventInterval passed since last, which
  // then becomes now. A clock that throws makes the event due.
  bool isEventDue(Poco::Timestamp& last) {
    try {
      Poco::Timestamp now;
      if (now - last < kEventInterval) return false;
      last = now;
    } catch (const std::exception& e) {
      BV_BLOG_ERROR(m_logger, "checkLastEventTime"
                                  << ": Unable to update last timestamp. Exception: "
                                  << e.what());
    }
    return true;
  }

  // The sum of the entries' sizes, cached in the list; 0 for an empty list.
  template <class List>
  static uint64_t totalOf(List& files) {
    if (files.cachedTotal == 0 && !files.empty()) {
      uint64_t total = 0;
      for (auto& e : files) total += e.second.bytesTotal;
      files.cachedTotal = total;
    }
    return files.empty() ? 0 : files.cachedTotal;
  }

  // Every valid entry completed and none of them pending. An entry waiting
  // to be re-added counts as not completed.
  template <class List>
  static bool allValidCompletedIn(List& files) {
    for (auto& e : files) {
      if (e.second.reinitialize) return false;
      if (e.second.valid &&
          (e.second.pending || e.second.status != CTransferManagerBase::FILE_STATUS_COMPLETED))
        return false;
    }
    return true;
  }

  // Every entry, valid or not, completed or errored, and none pending nor
  // waiting to be re-added.
  template <class List>
  static bool allFinishedIn(List& files) {
    if (files.isAnyPendingInList()) return false;
    for (auto& e : files)
      if (e.second.reinitialize ||
          (e.second.status != CTransferManagerBase::FILE_STATUS_COMPLETED &&
           e.second.status != CTransferManagerBase::FILE_STATUS_ERRORED))
        return false;
    return true;
  }

  // The error step after a change of the files: the group fails when its
  // files are finished without every valid one completed, or when its
  // bucket expired; otherwise an errored group transfers again. A failure
  // counts one automatic restart when the group enters ERRORED, not on
  // every later event. A paused group stays paused: its failure counts
  // when a resume meets it again.
  template <class State>
  void applyFilesOutcome(State& state, bool filesFailed) {
    if (!filesFailed && !m_expired) {
      if (state.status == CTransferManagerBase::GROUP_STATUS_ERRORED)
        state.status = CTransferManagerBase::GROUP_STATUS_TRANSFERRING;
      return;
    }
    if (state.paused) return;
    // The expiry a resume found stays the group's reason.
    state.errorType = m_expired ? transfer_defs::GROUP_ERROR_BUCKET_EXPIRED
                                : transfer_defs::GROUP_ERROR_NONE;
    if (state.status == CTransferManagerBase::GROUP_STATUS_ERRORED) return;
    state.status = CTransferManagerBase::GROUP_STATUS_ERRORED;
    processError();
    state.retryCounter = m_retryCounter;
  }

  void unregisterAtRestarter() {
    if (CFailedGroupsRestarter* r = CFailedGroupsRestarter::getInstance())
      r->removeFailedGroup(this);
  }

  // false (and the group ERRORED, bucket expired) when the expired mark is
  // set. REQUIRES: m_mutex held.
  bool errorIfBucketExpiredFlagSet() {
    if (!m_expired) return true;
    BV_BLOG_ERROR(m_logger, "Group has expired! Bucket id: " << m_bucketId);
    updateGroupState(CTransferManagerBase::GROUP_STATUS_ERRORED,
                     transfer_defs::GROUP_ERROR_BUCKET_EXPIRED);
    return false;
  }

  // REQUIRES: m_mutex held.
  void updateRetryCounter(unsigned value, bool notify) {
    BV_BLOG_WARNING(m_logger, "Setting retry counter to " << value);
    m_retryCounter = value;
    if (notify) onRetryCounterChanged();
  }

  const std::string m_bucketId;
  const int32_t m_groupId;
  const std::string m_bucketToken;
  const std::string m_bucketType;
  const uint64_t m_tokenExpires;  // Kept as given; not evaluated.
  // Written with m_mutex held; read without it by isExpired.
  std::atomic<bool> m_expired;
  unsigned m_retryCounter;  // GUARDED_BY(m_mutex)
  // Bumped by every pauseGroup; a resume that sees it move drops itself.
  unsigned m_pauseCount;  // GUARDED_BY(m_mutex)
  CBucketSpecificLogger m_logger;
  CTransferProgressTracker m_tracker;
  ICallback* m_callback;  // GUARDED_BY(m_mutex). Not owned; may be null.
  Poco::FastMutex m_mutex;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_GROUPS_CGROUP_BASE_H_
