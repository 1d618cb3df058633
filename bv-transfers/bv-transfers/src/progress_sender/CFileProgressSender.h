#ifndef BV_TRANSFERS_PROGRESS_SENDER_CFILE_PROGRESS_SENDER_H_
#define BV_TRANSFERS_PROGRESS_SENDER_CFILE_PROGRESS_SENDER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <Poco/ActiveMethod.h>
#include <Poco/Mutex.h>

namespace bv_transfers {

// The process-wide sender of upload progress to the service: each file's
// reports are throttled to one per sendInterval seconds, and the first
// report of a file is only recorded, never sent. Sending runs on Poco's
// default thread pool so the channel threads are not held up by the
// network; nobody waits for the result.
//
// Locking: m_mtx guards m_lastReportTimes, m_sendInterval and m_clock. The
// pool task holds it for its whole REST call, so reports of every file wait
// while one is on its way. Callers may hold file and group mutexes; this
// one is taken after them and nothing is called out under it except the
// REST call and the log.
class CFileProgressSender {
 public:
  struct ProgressRequestParams {
    std::string fileId;
    std::string bucketId;
    std::string token;
    uint64_t progress = 0;  // Bytes of the file transferred so far.
  };

  // Microseconds from some fixed point; must not go backwards.
  using Clock = int64_t (*)();

  static const unsigned kDefaultSendIntervalSeconds = 300;

  // Makes the instance on the first call. Takes no lock: the first call
  // comes from the upload manager's construction, before any group exists.
  // Null when memory is short.
  static CFileProgressSender* getInstance();

  // Takes m_mtx once, so a report being sent finishes first.
  ~CFileProgressSender();
  CFileProgressSender(const CFileProgressSender&) = delete;
  CFileProgressSender& operator=(const CFileProgressSender&) = delete;

  // 0 means the default of 300 seconds.
  void setSendInterval(unsigned seconds);
  // Records the first report of a file; afterwards starts a send once at
  // least sendInterval whole seconds have passed since the last recorded
  // one, and records that time.
  void reportProgress(const std::string& fileId, const std::string& bucketId, const std::string& token,
                      uint64_t progress);

  // Tests only: the time source of the throttle; null restores the
  // monotonic clock.
  void setClockForTesting(Clock clock);

  // Runs sendProgressToServer on the default thread pool.
  Poco::ActiveMethod<void, ProgressRequestParams, CFileProgressSender> sendProgress;

 private:
  CFileProgressSender();

  // The pool task: one file-status call "UPLOADING"; no second attempt.
  void sendProgressToServer(const ProgressRequestParams& params);

  static int64_t monotonicMicroseconds();

  Poco::FastMutex m_mtx;
  std::map<std::string, int64_t> m_lastReportTimes;  // GUARDED_BY(m_mtx); file id -> microseconds
  uint32_t m_sendInterval;                            // GUARDED_BY(m_mtx); seconds
  Clock m_clock;                                      // GUARDED_BY(m_mtx)

  static std::unique_ptr<CFileProgressSender> s_instance;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_PROGRESS_SENDER_CFILE_PROGRESS_SENDER_H_
