#include "db/CDatabase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/SessionFactory.h>
#include <Poco/File.h>

#include "bv-transfers/CBvTransfersGlobalConfig.h"
#include "db/CActiveChannelsDbInfo.h"
#include "db/CActiveFilesDbInfo.h"
#include "db/CChannelsDbInfo.h"
#include "db/CDownloadChannelsDbInfo.h"
#include "db/CDownloadFilesDbInfo.h"
#include "db/CDownloadGroupsDbInfo.h"
#include "db/CFilesDbInfo.h"
#include "db/CGroupsDbInfo.h"
#include "log/LogLine.h"

namespace bv_transfers {

const char* const CDatabase::m_dbFileName = "bv_transfers_v6.db";
const char* const CDatabase::m_oldDbFileNames[] = {
    "bv_transfers.db", "bv_transfers_v2.db", "bv_transfers_v3.db",
    "bv_transfers_v4.db", "bv_transfers_v5.db"};
const int CDatabase::m_oldDbFileNamesCount = 5;

namespace {

// The one instance (m_this) and the mutex that guards its creation. Made on
// first use, after Poco's session factory, so that it is destroyed before
// the factory that the destructor still talks to.
struct InstanceHolder {
  InstanceHolder() { Poco::Data::SessionFactory::instance(); }
  Poco::FastMutex mtx;
  std::unique_ptr<CDatabase> m_this;  // GUARDED_BY(mtx)
};

InstanceHolder& instanceHolder() {
  static InstanceHolder holder;
  return holder;
}

// Makes sure the file exists with mode 0600 before SQLite opens it: it holds
// bucket tokens and upload headers. SQLite gives its journal the same mode.
// A failure is left for SQLite's own open to report.
void createPrivateFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)::fchmod(fd, 0600);  // Also tightens a file made before.
  ::close(fd);
}

// Poco keeps retrying a failed open for this long (60 s by default, on the
// main thread at start-up); a local file that fails to open will not open a
// moment later.
const std::size_t kOpenTimeoutSeconds = 2;

template <class T>
Poco::SharedPtr<T> makeTable(const Poco::Data::Session& session,
                             const DbStatementMutexPtr& statementMutex) {
  T* table = new (std::nothrow) T(session, statementMutex);
  return table != nullptr ? Poco::SharedPtr<T>(table) : Poco::SharedPtr<T>();
}

}  // namespace

CDatabase* CDatabase::getInstance() {
  InstanceHolder& holder = instanceHolder();
  Poco::FastMutex::ScopedLock lock(holder.mtx);  // Before the statement mutex.
  if (!holder.m_this) holder.m_this.reset(new (std::nothrow) CDatabase());
  return holder.m_this.get();
}

void CDatabase::resetInstanceForTesting() {
  InstanceHolder& holder = instanceHolder();
  Poco::FastMutex::ScopedLock lock(holder.mtx);
  holder.m_this.reset();
}

CDatabase::CDatabase() : m_statementMutex(new Poco::FastMutex) { open(); }

void CDatabase::open() {
  try {
    Poco::Data::SQLite::Connector::registerConnector();
    std::string path;
    getDbFilePath(path);
    removeOldDb();
    createPrivateFile(path);
    m_session.reset(new Poco::Data::Session(
        Poco::Data::SessionFactory::instance().create(
            Poco::Data::SQLite::Connector::KEY, path, kOpenTimeoutSeconds)));
    m_groupsInfo = makeTable<CGroupsDbInfo>(*m_session, m_statementMutex);
    m_filesInfo = makeTable<CFilesDbInfo>(*m_session, m_statementMutex);
    m_channelsInfo = makeTable<CChannelsDbInfo>(*m_session, m_statementMutex);
    m_downloadChannelsInfo =
        makeTable<CDownloadChannelsDbInfo>(*m_session, m_statementMutex);
    m_downloadGroupsInfo =
        makeTable<CDownloadGroupsDbInfo>(*m_session, m_statementMutex);
    m_downloadFilesInfo =
        makeTable<CDownloadFilesDbInfo>(*m_session, m_statementMutex);
  } catch (const std::exception& e) {
    BV_LOG_ERROR("Unable to connect to database. Exception is: "
                 << dbExceptionText(e));
  }
}

CDatabase::~CDatabase() {
  try {
    Poco::Data::SQLite::Connector::unregisterConnector();
  } catch (const std::exception&) {
  }
  m_downloadFilesInfo.reset();
  m_downloadGroupsInfo.reset();
  m_downloadChannelsInfo.reset();
  m_channelsInfo.reset();
  m_filesInfo.reset();
  m_groupsInfo.reset();
  if (m_session) {
    // Tables still held elsewhere share the connection.
    Poco::FastMutex::ScopedLock lock(*m_statementMutex);
    try {
      m_session->close();
    } catch (const std::exception&) {
    }
    m_session.reset();
  }
}

Poco::SharedPtr<CGroupsDbInfo> CDatabase::getGroupsInfo() {
  return m_groupsInfo;
}

Poco::SharedPtr<CFilesDbInfo> CDatabase::getFilesInfo() { return m_filesInfo; }

Poco::SharedPtr<CChannelsDbInfo> CDatabase::getChannelsInfo() {
  return m_channelsInfo;
}

Poco::SharedPtr<CDownloadChannelsDbInfo> CDatabase::getDownloadChannelsInfo() {
  return m_downloadChannelsInfo;
}

Poco::SharedPtr<CDownloadGroupsDbInfo> CDatabase::getDownloadGroupsInfo() {
  return m_downloadGroupsInfo;
}

Poco::SharedPtr<CDownloadFilesDbInfo> CDatabase::getDownloadFilesInfo() {
  return m_downloadFilesInfo;
}

Poco::SharedPtr<CActiveChannelsDbInfo> CDatabase::getActiveChannelsInfo() {
  if (!m_session) return Poco::SharedPtr<CActiveChannelsDbInfo>();
  CActiveChannelsDbInfo* info = new (std::nothrow)
      CActiveChannelsDbInfo(*m_session);
  return info != nullptr ? Poco::SharedPtr<CActiveChannelsDbInfo>(info)
                         : Poco::SharedPtr<CActiveChannelsDbInfo>();
}

Poco::SharedPtr<CActiveFilesDbInfo> CDatabase::getActiveFilesInfo() {
  if (!m_session) return Poco::SharedPtr<CActiveFilesDbInfo>();
  CActiveFilesDbInfo* info = new (std::nothrow) CActiveFilesDbInfo(*m_session);
  return info != nullptr ? Poco::SharedPtr<CActiveFilesDbInfo>(info)
                         : Poco::SharedPtr<CActiveFilesDbInfo>();
}

void CDatabase::getDbFilePath(std::string& path) {
  getDbFilePath(path, m_dbFileName);
}

void CDatabase::getDbFilePath(std::string& path, const std::string& fileName) {
  std::string folder;
  getAppFilesPathHelper(folder);
  path = folder.empty() ? fileName : folder + "/" + fileName;
}

void CDatabase::removeOldDb() {
  for (int i = 0; i < m_oldDbFileNamesCount; ++i) {
    try {
      std::string path;
      getDbFilePath(path, m_oldDbFileNames[i]);
      Poco::File file(path);
      if (file.exists()) file.remove(false);
    } catch (const std::exception& e) {
      BV_LOG_WARNING("Exception when removing old DB: " << dbExceptionText(e));
    }
  }
}

}  // namespace bv_transfers
