#ifndef BV_TRANSFERS_DB_CCHANNELS_DB_INFO_H_
#define BV_TRANSFERS_DB_CCHANNELS_DB_INFO_H_

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <Poco/Data/Session.h>

#include "bv-transfers/BvTransfersExport.h"
#include "db/DbStatementSupport.h"

namespace bv_transfers {

// The ChannelsDictionary table: the byte ranges of upload files, one row per
// HTTP header of a range (one row with an empty header name for a range
// without headers). Every operation runs under the database's statement
// mutex; a failure is logged and swallowed.
class BV_TRANSFERS_EXPORT CChannelsDbInfo {
 public:
  using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

  // One upload channel: one byte range of a file.
  struct BV_TRANSFERS_EXPORT ChannelInfo {
    std::string fileUid;
    std::string url;  // Upload URL of this range.
    uint64_t localOffset = 0;
    uint64_t bytesToUpload = 0;
    uint32_t state = 0;  // ITransferChannel::State.
    HttpHeaders httpHeaders;
  };

  // One table row.
  struct BV_TRANSFERS_EXPORT ChannelInfoLinear {
    std::string fileUid;
    std::string url;
    uint64_t localOffset = 0;
    uint64_t bytesToUpload = 0;
    uint32_t state = 0;
    std::string httpHeaderName;  // Empty in the row of a headerless range.
    std::string httpHeaderValue;
  };

  CChannelsDbInfo(const Poco::Data::Session& session,
                  const DbStatementMutexPtr& statementMutex);

  // One row per header (each its own statement; a failed row is logged and
  // the next one is tried), or one row with an empty header name when the
  // channel has none, so that its range and state are kept.
  void insert(ChannelInfo& info);
  // Appends one record per distinct (FileUid, LocalOffset), in the order of
  // their first rows, each with the headers of its rows in row order. On
  // failure the vector is left unchanged and false is returned.
  bool extractAll(std::vector<ChannelInfo>& channels);
  void remove(const std::string& fileUid);
  void remove(const std::set<std::string>& fileUids);
  void modifyState(const std::string& fileUid, uint64_t localOffset,
                   unsigned int state);

 private:
  Poco::Data::Session m_session;
  DbStatementMutexPtr m_mtx;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_DB_CCHANNELS_DB_INFO_H_
