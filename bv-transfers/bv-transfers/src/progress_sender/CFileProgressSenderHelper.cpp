/*
 * Ties one group's bucket id and token to the process-wide sender, so a caller passes just a file
 * id and a progress value.
 */
#include "progress_sender/CFileProgressSenderHelper.h"

#include "log/LogLine.h"
#include "progress_sender/CFileProgressSender.h"

namespace bv_transfers {

CFileProgressSenderHelper::CFileProgressSenderHelper() : m_sender(CFileProgressSender::getInstance()) {
  if (!m_sender) BV_LOG_ERROR("Unable to get instance of file progress sender!");
}

void CFileProgressSenderHelper::registerGroup(const std::string& bucketId, const std::string& token) {
  // Registering again replaces both values; later reports carry the new pair.
  m_bucketId = bucketId;
  m_token = token;
}

void CFileProgressSenderHelper::reportProgress(const std::string& fileId, uint64_t progress) {
  if (m_sender) m_sender->reportProgress(fileId, m_bucketId, m_token, progress);
}

}  // namespace bv_transfers
