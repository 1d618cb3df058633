#include "db/DbTestSupport.h"

#include <cstdlib>
#include <fstream>

#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/SessionFactory.h>
#include <Poco/File.h>

#include "bv-transfers/CBvTransfersGlobalConfig.h"
#include "bvt-core/string_convert.h"
#include "db/CDatabase.h"
#include "log/CLogger.h"
#include "log/LogLine.h"

namespace bv_transfers {
namespace db_test {

namespace {

class RemoveFolderAtEnd : public ::testing::Environment {
 public:
  explicit RemoveFolderAtEnd(const std::string& path) : m_path(path) {}
  void TearDown() override { Poco::File(m_path).remove(true); }

 private:
  std::string m_path;
};

// The log is made at its first line in the files folder of that moment, so
// make it first, in a folder of its own.
const std::string& logPath() {
  static const std::string path = [] {
    const std::string folder = makeTempFolder();
    ::testing::AddGlobalTestEnvironment(new RemoveFolderAtEnd(folder));
    setFilesFolder(folder);
    BV_LOG_INFO("Database tests start");
    std::string logFile;
    CLogger::getLogFilePath(logFile);
    return logFile;
  }();
  return path;
}

}  // namespace

std::string makeTempFolder() {
  char tmpl[] = "/tmp/bv_db_test.XXXXXX";
  const char* made = mkdtemp(tmpl);
  if (made == nullptr) std::abort();
  return made;
}

void setFilesFolder(const std::string& folder) {
  std::wstring wide;
  string_convert::StringToWstring(folder, wide);
  CBvTransfersGlobalConfig::getInstance()->setAppFilesPath(wide);
}

int countLogLines(const std::string& needle) {
  std::ifstream in(logPath());
  int count = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find(needle) != std::string::npos) ++count;
  }
  return count;
}

void DbTest::SetUp() {
  logPath();
  m_folder = makeTempFolder();
  m_dbPath = m_folder + "/bv_transfers_v6.db";
  setFilesFolder(m_folder);
  CDatabase::resetInstanceForTesting();
  m_db = CDatabase::getInstance();
  ASSERT_NE(m_db, nullptr);
}

void DbTest::TearDown() {
  CDatabase::resetInstanceForTesting();
  m_db = nullptr;
  Poco::File(m_folder).remove(true);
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
  session << "SELECT COUNT(*) FROM " + table, into(count), now;
  return count;
}

}  // namespace db_test
}  // namespace bv_transfers
