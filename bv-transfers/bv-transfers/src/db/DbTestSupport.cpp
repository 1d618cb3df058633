/*
 * Gives each database test a CDatabase singleton whose files lie in that test's own temp folder.
 * The folder is set as the application files path first, then the singleton is dropped and asked
 * for again. Tests look at the same file through m_db or through a separate SQLite session.
 */
#include "db/DbTestSupport.h"

#include <cstdlib>

#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/SessionFactory.h>
#include <Poco/File.h>

#include "bv-test-support/LibraryTestEnvironment.h"
#include "bv-transfers/CBvTransfersGlobalConfig.h"
#include "bvt-core/string_convert.h"
#include "db/CDatabase.h"
#include "log/CLogger.h"
#include "log/LogLine.h"

namespace bv_transfers {
namespace db_test {

// The library log of the whole program.
BV_LIBRARY_TEST_ENVIRONMENT(bv_test_support::kTestInactivityMs);

void setFilesFolder(const std::string& folder) {
  std::wstring wide;
  string_convert::StringToWstring(folder, wide);
  CBvTransfersGlobalConfig::getInstance()->setAppFilesPath(wide);
}

int countLogLines(const std::string& needle) {
  return bv_test_support::LibraryTestEnvironment::countLogLines(needle);
}

void DbTest::SetUp() {
  m_dir.reset(new bv_test_support::TempDir("bv_db_test"));
  m_folder = m_dir->path();
  m_dbPath = m_folder + "/bv_transfers_v6.db";
  setFilesFolder(m_folder);
  // Drops an instance an earlier test may have left, so that it is not reused with the old folder.
  CDatabase::resetInstanceForTesting();
  m_db = CDatabase::getInstance();
  ASSERT_NE(m_db, nullptr);
}

// The singleton goes before the TempDir that owns the folder of its file.
void DbTest::TearDown() {
  CDatabase::resetInstanceForTesting();
  m_db = nullptr;
  m_dir.reset();
}

void DbTest::reopen() {
  CDatabase::resetInstanceForTesting();
  setFilesFolder(m_folder);
  m_db = CDatabase::getInstance();
  ASSERT_NE(m_db, nullptr);
}

Poco::Data::Session DbTest::rawSession() {
  Poco::Data::SQLite::Connector::registerConnector();
  return Poco::Data::SessionFactory::instance().create(
      Poco::Data::SQLite::Connector::KEY, m_dbPath);
}

int64_t DbTest::countRows(const std::string& table) {
  using Poco::Data::Keywords::into;
  using Poco::Data::Keywords::now;
  Poco::Data::Session session = rawSession();
  Poco::Int64 count = -1;
  // "now" runs the statement here, so count is filled before the return. The table name becomes
  // part of the SQL text and is not bound as a value.
  session << "SELECT COUNT(*) FROM " + table, into(count), now;
  return count;
}

}  // namespace db_test
}  // namespace bv_transfers
