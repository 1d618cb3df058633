#ifndef BV_TRANSFERS_DB_DB_STATEMENT_SUPPORT_H_
#define BV_TRANSFERS_DB_DB_STATEMENT_SUPPORT_H_

// What every table object shares: the session copy, the database-wide
// statement mutex, and the text of a caught exception.

#include <exception>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <Poco/Data/Session.h>
#include <Poco/Mutex.h>
#include <Poco/SharedPtr.h>

#include "bv-transfers/BvTransfersExport.h"

namespace bv_transfers {

// One mutex per database, shared by all table objects: every statement
// (construction, execution, destruction) runs with it held, since the one
// SQLite connection is used from API, engine and channel threads.
// Lock order: innermost lock of the library but the log's. Nothing is called
// under it except Poco Data and the log.
using DbStatementMutexPtr = Poco::SharedPtr<Poco::FastMutex>;

// For Poco exceptions what() is only the class name; this is the full cause.
BV_TRANSFERS_EXPORT std::string dbExceptionText(const std::exception& e);

// Logs "Exception when trying to <operation> <table> table. <cause>".
void logStatementException(const char* operation, const char* table,
                           const std::exception& e);

// Runs statement(); a std::exception from it is logged as above and gives
// false. REQUIRES: the statement mutex held.
template <class F>
bool runStatementLocked(const char* operation, const char* table,
                        F&& statement) {
  try {
    std::forward<F>(statement)();
    return true;
  } catch (const std::exception& e) {
    logStatementException(operation, table, e);
  }
  return false;
}

// The same, with the statement mutex held for the call only.
template <class F>
bool runStatement(DbStatementMutexPtr& mtx, const char* operation,
                  const char* table, F&& statement) {
  Poco::FastMutex::ScopedLock lock(*mtx);  // Statement mutex (innermost).
  return runStatementLocked(operation, table, std::forward<F>(statement));
}

// Deletes every row of table whose FileUid is one of uids, with bound
// placeholders only (a few hundred per statement). Nothing runs for an empty
// set. Throws what Poco Data throws. REQUIRES: the statement mutex held.
void deleteRowsWithFileUids(Poco::Data::Session& session,
                            const std::string& table,
                            const std::set<std::string>& uids);

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_DB_DB_STATEMENT_SUPPORT_H_
