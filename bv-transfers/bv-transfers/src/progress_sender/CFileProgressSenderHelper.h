#ifndef BV_TRANSFERS_PROGRESS_SENDER_CFILE_PROGRESS_SENDER_HELPER_H_
#define BV_TRANSFERS_PROGRESS_SENDER_CFILE_PROGRESS_SENDER_HELPER_H_

#include <cstdint>
#include <string>

namespace bv_transfers {

class CFileProgressSender;

// One upload group's link to the progress sender: holds the group's bucket
// id and token and hands each progress report of the group's files on.
// Used under the group's mutex; no lock of its own.
class CFileProgressSenderHelper {
 public:
  // Takes the sender's instance; logs an error when there is none.
  CFileProgressSenderHelper();

  void registerGroup(const std::string& bucketId, const std::string& token);
  // Does nothing without a sender. Before registerGroup the bucket id and
  // token are empty.
  void reportProgress(const std::string& fileId, uint64_t progress);

 private:
  CFileProgressSender* m_sender;  // Not owned; the process-wide instance or null.
  std::string m_bucketId;
  std::string m_token;  // Secret: never logged.
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_PROGRESS_SENDER_CFILE_PROGRESS_SENDER_HELPER_H_
