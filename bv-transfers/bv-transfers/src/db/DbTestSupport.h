#ifndef BV_TRANSFERS_DB_DB_TEST_SUPPORT_H_
#define BV_TRANSFERS_DB_DB_TEST_SUPPORT_H_

// Test fixture of the database tests: every test opens a fresh database in
// its own temp folder; the log stays in one folder for the whole process.

#include <cstdint>
#include <memory>
#include <string>

#include <Poco/Data/Session.h>
#include <gtest/gtest.h>

#include "bv-test-support/TempDir.h"

namespace bv_transfers {

class CDatabase;

namespace db_test {

// Lines of the library log containing needle (callers count from their
// own start).
int countLogLines(const std::string& needle);

// Points the application files folder at folder (UTF-8).
void setFilesFolder(const std::string& folder);

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Closes and opens the database again in the same folder.
  void reopen();
  // A second, independent connection to the database file, for fixtures and
  // checks behind the tables' backs.
  Poco::Data::Session rawSession();
  int64_t countRows(const std::string& table);

  std::unique_ptr<bv_test_support::TempDir> m_dir;
  std::string m_folder;  // m_dir's path
  std::string m_dbPath;
  CDatabase* m_db = nullptr;
};

}  // namespace db_test
}  // namespace bv_transfers

#endif  // BV_TRANSFERS_DB_DB_TEST_SUPPORT_H_
