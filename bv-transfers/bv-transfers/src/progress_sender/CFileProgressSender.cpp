/*
 * Throttles upload progress per file and hands what is due to a background REST call.
 * reportProgress compares the clock with the file's last recorded time and, once the interval is
 * over, starts sendProgress, which runs sendProgressToServer on a pool thread. Both sides take
 * m_mtx, so the throttle check and the network call never overlap.
 */
#include "progress_sender/CFileProgressSender.h"

#include <new>

#include <Poco/Clock.h>
#include <Poco/Exception.h>

#include "log/LogLine.h"
#include "rest/CRestApiFileStatusUpdate.h"

namespace bv_transfers {

std::unique_ptr<CFileProgressSender> CFileProgressSender::s_instance;

CFileProgressSender* CFileProgressSender::getInstance() {
  // A failed allocation leaves s_instance empty, so the next call tries again.
  if (!s_instance) s_instance.reset(new (std::nothrow) CFileProgressSender);
  return s_instance.get();
}

CFileProgressSender::CFileProgressSender()
    : sendProgress(this, &CFileProgressSender::sendProgressToServer),
      m_sendInterval(kDefaultSendIntervalSeconds),
      m_clock(&CFileProgressSender::monotonicMicroseconds) {}

CFileProgressSender::~CFileProgressSender() {
  // Lets a report that is being sent finish before the map goes.
  m_mtx.lock();
  // Released before the members are destroyed, since destroying a held mutex is undefined.
  m_mtx.unlock();
}

int64_t CFileProgressSender::monotonicMicroseconds() {
  return static_cast<int64_t>(Poco::Clock().raw());
}

void CFileProgressSender::setSendInterval(unsigned seconds) {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  m_sendInterval = seconds == 0 ? kDefaultSendIntervalSeconds : seconds;
}

void CFileProgressSender::setClockForTesting(Clock clock) {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  m_clock = clock ? clock : &CFileProgressSender::monotonicMicroseconds;
}

void CFileProgressSender::reportProgress(const std::string& fileId, const std::string& bucketId,
                                         const std::string& token, uint64_t progress) {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  const int64_t now = m_clock();
  auto it = m_lastReportTimes.find(fileId);
  if (it == m_lastReportTimes.end()) {
    m_lastReportTimes.emplace(fileId, now);
    return;
  }
  // Whole seconds, rounded down: with an interval of 300, 299999999 us give 299 and send nothing,
  // while 300000000 us give 300 and send.
  const int64_t elapsedSeconds = (now - it->second) / 1000000;
  if (elapsedSeconds < static_cast<int64_t>(m_sendInterval)) return;
  try {
    // The task waits on m_mtx until this call returns.
    sendProgress(ProgressRequestParams{fileId, bucketId, token, progress});
  } catch (const Poco::Exception& e) {
    // A full pool must not throw into the channel thread; the report is
    // dropped like a failed one and the next comes after the interval.
    BV_LOG_ERROR("Error sending progress to server: file id = " << fileId << " (" << e.displayText()
                                                                 << ")");
  }
  // Also reached when the start threw, so a full pool is not tried again on every report. This is
  // the time of the report, not of the end of the send.
  it->second = now;
}

void CFileProgressSender::sendProgressToServer(const ProgressRequestParams& params) {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  CRestApiFileStatusUpdate call;
  CRestApiFileStatusUpdate::RequestDetails details;
  details.fileId = params.fileId;
  details.bucketId = params.bucketId;
  details.token = params.token;
  details.progress = params.progress;
  details.status = CRestApiFileStatusUpdate::RequestDetails::UPLOADING;
  // The response is read only after a successful send. Either failure is just logged and
  // m_lastReportTimes stays unchanged, so the file's next attempt waits out the interval.
  if (call.sendRequest(details) != DT_SUCCESS) {
    BV_LOG_ERROR("Error sending progress to server: file id = " << params.fileId);
  } else if (call.receiveResponse() != DT_SUCCESS) {
    BV_LOG_ERROR("Error sending progress to server (invalid or no response): file id = " << params.fileId);
  }
}

}  // namespace bv_transfers
