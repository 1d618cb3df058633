#ifndef BV_TRANSFERS_DB_CDATABASE_H_
#define BV_TRANSFERS_DB_CDATABASE_H_

#include <memory>
#include <string>

#include <Poco/Data/Session.h>
#include <Poco/Mutex.h>
#include <Poco/SharedPtr.h>

#include "bv-transfers/BvTransfersExport.h"
#include "db/DbStatementSupport.h"

namespace bv_transfers {

class CActiveChannelsDbInfo;
class CActiveFilesDbInfo;
class CChannelsDbInfo;
class CDownloadChannelsDbInfo;
class CDownloadFilesDbInfo;
class CDownloadGroupsDbInfo;
class CFilesDbInfo;
class CGroupsDbInfo;

// The process-wide transfer database "bv_transfers_v6.db" in the application
// files folder: one SQLite connection shared by six table objects. Earlier
// versions' files are deleted when it is made; there is no migration.
//
// The file is created with mode 0600 (it holds bucket tokens and upload
// headers). Every statement of every table runs under one statement mutex,
// the innermost lock of the library but the log's.
class BV_TRANSFERS_EXPORT CDatabase {
 public:
  // Made on the first call (also when threads race for it), which opens the
  // database; null only when the allocation failed.
  static CDatabase* getInstance();

  ~CDatabase();

  // Copies of the table pointers; empty when the database could not be
  // opened. A table lives as long as any holder keeps its pointer.
  Poco::SharedPtr<CGroupsDbInfo> getGroupsInfo();
  Poco::SharedPtr<CFilesDbInfo> getFilesInfo();
  Poco::SharedPtr<CChannelsDbInfo> getChannelsInfo();
  Poco::SharedPtr<CDownloadChannelsDbInfo> getDownloadChannelsInfo();
  Poco::SharedPtr<CDownloadGroupsDbInfo> getDownloadGroupsInfo();
  Poco::SharedPtr<CDownloadFilesDbInfo> getDownloadFilesInfo();
  // A new object on every call; empty when there is no session.
  Poco::SharedPtr<CActiveChannelsDbInfo> getActiveChannelsInfo();
  Poco::SharedPtr<CActiveFilesDbInfo> getActiveFilesInfo();

  // The application files folder, "/" and the file name; the bare name when
  // no folder is set.
  static void getDbFilePath(std::string& path);
  static void getDbFilePath(std::string& path, const std::string& fileName);

  // Deletes the files of earlier database versions that exist.
  static void removeOldDb();

  // Tests only: destroys the instance, so that the next getInstance() opens
  // the database afresh (in the files folder set by then).
  static void resetInstanceForTesting();

  static const char* const m_dbFileName;
  static const char* const m_oldDbFileNames[];
  static const int m_oldDbFileNamesCount;

 private:
  CDatabase();
  CDatabase(const CDatabase&) = delete;
  CDatabase& operator=(const CDatabase&) = delete;

  void open();

  std::unique_ptr<Poco::Data::Session> m_session;  // Null when not opened.
  Poco::SharedPtr<CGroupsDbInfo> m_groupsInfo;
  Poco::SharedPtr<CFilesDbInfo> m_filesInfo;
  Poco::SharedPtr<CChannelsDbInfo> m_channelsInfo;
  Poco::SharedPtr<CDownloadChannelsDbInfo> m_downloadChannelsInfo;
  Poco::SharedPtr<CDownloadGroupsDbInfo> m_downloadGroupsInfo;
  Poco::SharedPtr<CDownloadFilesDbInfo> m_downloadFilesInfo;
  // Shared with every table object, which may outlive this object.
  DbStatementMutexPtr m_statementMutex;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_DB_CDATABASE_H_
