#ifndef BV_TRANSFERS_DB_CDATABASE_DUMP_ANALYZER_H_
#define BV_TRANSFERS_DB_CDATABASE_DUMP_ANALYZER_H_

#include <set>
#include <string>
#include <vector>

#include <Poco/SharedPtr.h>

#include "bv-transfers/BvTransfersExport.h"
#include "db/CChannelsDbInfo.h"
#include "db/CDownloadChannelsDbInfo.h"
#include "db/CDownloadFilesDbInfo.h"
#include "db/CDownloadGroupsDbInfo.h"
#include "db/CFilesDbInfo.h"
#include "db/CGroupsDbInfo.h"

namespace bv_transfers {

class CDatabase;

// Start-up restore, database side: loads every row of one direction's three
// tables, drops (from memory and from the tables) files whose group is not
// stored and channels whose file is not stored, and serves the rest group by
// group until the manager unloads them. When any of a direction's tables
// cannot be read, that direction is served as read and nothing is deleted.
//
// Process-wide through CSingleton<CDatabaseDumpAnalyzer>. No lock: it is used
// only while the managers are constructed, on the constructing thread.
class BV_TRANSFERS_EXPORT CDatabaseDumpAnalyzer {
 public:
  // Takes CDatabase::getInstance(), which opens the database.
  CDatabaseDumpAnalyzer();

  // Throws Poco::NullPointerException when the database is not open.
  void loadUploadData();
  const std::vector<CGroupsDbInfo::GroupInfo>& getUploadGroups() const;
  // out is cleared first; rows in loaded order.
  void getFilesForUploadGroup(int groupId,
                              std::vector<CFilesDbInfo::FileInfo>& out) const;
  void getChannelsForUploadFile(
      const std::string& fileUid,
      std::vector<CChannelsDbInfo::ChannelInfo>& out) const;
  void unloadUploadData();

  void loadDownloadData();
  const std::vector<CDownloadGroupsDbInfo::GroupInfo>& getDownloadGroups()
      const;
  void getFilesForDownloadGroup(
      int groupId, std::vector<CDownloadFilesDbInfo::FileInfo>& out) const;
  void getChannelsForDownloadFile(
      const std::string& fileUid,
      std::vector<CDownloadChannelsDbInfo::ChannelInfo>& out) const;
  void unloadDownloadData();

 private:
  CDatabaseDumpAnalyzer(const CDatabaseDumpAnalyzer&) = delete;
  CDatabaseDumpAnalyzer& operator=(const CDatabaseDumpAnalyzer&) = delete;

  CDatabase& database() const;
  void validateUploadDbData(const Poco::SharedPtr<CFilesDbInfo>& filesTable,
                            const Poco::SharedPtr<CChannelsDbInfo>& channelsTable);
  void validateDownloadDbData(
      const Poco::SharedPtr<CDownloadFilesDbInfo>& filesTable,
      const Poco::SharedPtr<CDownloadChannelsDbInfo>& channelsTable);

  std::vector<CGroupsDbInfo::GroupInfo> m_uploadGroups;
  std::vector<CFilesDbInfo::FileInfo> m_uploadFiles;
  std::vector<CChannelsDbInfo::ChannelInfo> m_uploadChannels;
  std::vector<CDownloadGroupsDbInfo::GroupInfo> m_downloadGroups;
  std::vector<CDownloadFilesDbInfo::FileInfo> m_downloadFiles;
  std::vector<CDownloadChannelsDbInfo::ChannelInfo> m_downloadChannels;
  CDatabase* m_database;  // Not owned; the process-wide instance.
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_DB_CDATABASE_DUMP_ANALYZER_H_
