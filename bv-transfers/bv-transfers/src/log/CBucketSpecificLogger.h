#ifndef BV_TRANSFERS_LOG_CBUCKET_SPECIFIC_LOGGER_H_
#define BV_TRANSFERS_LOG_CBUCKET_SPECIFIC_LOGGER_H_

#include <cstdint>
#include <string>

#include "bv-transfers/BvTransfersExport.h"

namespace bv_transfers {

// The prefix that marks the lines of one bucket's group, file or channel.
// Write its lines with BV_BLOG_INFO / BV_BLOG_WARNING / BV_BLOG_ERROR
// (log/LogLine.h). Not synchronised: configure it before it is shared.
class BV_TRANSFERS_EXPORT CBucketSpecificLogger {
 public:
  static const uint32_t kNoGroup = 0xFFFFFFFFu;
  static const int32_t kNoChannel = -1;

  CBucketSpecificLogger();
  CBucketSpecificLogger(const std::string& bucketUid, uint32_t groupId,
                        const std::string& fileId, int32_t channelIndex);

  void configure(const std::string& bucketUid, uint32_t groupId,
                 const std::string& fileId, int32_t channelIndex);

  // "[<bucket>[<group>]: <file>: <channel>] "; the file part is left out
  // when the file id is empty, the channel part when the index is -1.
  std::string getMessagePrefix() const;

 private:
  std::string m_bucketUid;
  uint32_t m_groupId;
  std::string m_fileId;
  int32_t m_channelIndex;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_LOG_CBUCKET_SPECIFIC_LOGGER_H_
