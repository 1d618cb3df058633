/*
 * Holds the ids that mark a bucket's log lines and builds their prefix from them on each call, so
 * a later configure() shows in the next prefix.
 */
#include "log/CBucketSpecificLogger.h"

namespace bv_transfers {

CBucketSpecificLogger::CBucketSpecificLogger()
    : m_groupId(kNoGroup), m_channelIndex(kNoChannel) {}

CBucketSpecificLogger::CBucketSpecificLogger(const std::string& bucketUid, uint32_t groupId,
                                             const std::string& fileId, int32_t channelIndex)
    : m_bucketUid(bucketUid), m_groupId(groupId), m_fileId(fileId), m_channelIndex(channelIndex) {}

void CBucketSpecificLogger::configure(const std::string& bucketUid, uint32_t groupId,
                                      const std::string& fileId, int32_t channelIndex) {
  m_bucketUid = bucketUid;
  m_groupId = groupId;
  m_fileId = fileId;
  m_channelIndex = channelIndex;
}

// The group is printed even when it is kNoGroup, as 4294967295. Bucket "b1", group 3, no file and
// channel 0 give "[b1[3]: 0] ".
std::string CBucketSpecificLogger::getMessagePrefix() const {
  std::string prefix = "[" + m_bucketUid + "[" + std::to_string(m_groupId) + "]";
  if (!m_fileId.empty()) prefix += ": " + m_fileId;
  if (m_channelIndex != kNoChannel) prefix += ": " + std::to_string(m_channelIndex);
  prefix += "] ";
  return prefix;
}

}  // namespace bv_transfers
