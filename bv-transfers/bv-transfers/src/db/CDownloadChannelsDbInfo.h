#ifndef BV_TRANSFERS_DB_CDOWNLOAD_CHANNELS_DB_INFO_H_
#define BV_TRANSFERS_DB_CDOWNLOAD_CHANNELS_DB_INFO_H_

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <Poco/Data/Session.h>

#include "bv-transfers/BvTransfersExport.h"
#include "db/DbStatementSupport.h"

namespace bv_transfers {

// The DownloadChannelsDictionary table: one row per byte range of a download
// file. Every operation runs under the database's statement mutex; a failure
// is logged and swallowed.
class BV_TRANSFERS_EXPORT CDownloadChannelsDbInfo {
 public:
  struct BV_TRANSFERS_EXPORT ChannelInfo {
    std::string fileUid;
    uint64_t offset = 0;  // First byte of the range.
    uint64_t bytesToTransfer = 0;
    uint32_t state = 0;  // ITransferChannel::State.
  };

  CDownloadChannelsDbInfo(const Poco::Data::Session& session,
                          const DbStatementMutexPtr& statementMutex);

  void insert(ChannelInfo& info);
  // Appends every row and returns true; false when the SELECT failed (the
  // rows read before the failure stay).
  bool extractAll(std::vector<ChannelInfo>& channels);
  void remove(const std::string& fileUid);
  void remove(const std::set<std::string>& fileUids);
  void modifyState(const std::string& fileUid, uint64_t offset,
                   unsigned int state);

 private:
  Poco::Data::Session m_session;
  DbStatementMutexPtr m_mtx;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_DB_CDOWNLOAD_CHANNELS_DB_INFO_H_
