/*
 * Turns caught exceptions into log lines for the table classes and deletes file rows by uid in
 * batches. The logging half never rethrows, while the deletion lets exceptions pass to its caller,
 * so it belongs inside runStatement or runStatementLocked.
 */
#include "db/DbStatementSupport.h"

#include <Poco/Data/Statement.h>
#include <Poco/Exception.h>

#include "log/LogLine.h"

namespace bv_transfers {

namespace {
// Well under SQLite's smallest limit of host parameters (999).
const std::size_t kUidsPerStatement = 500;
}  // namespace

std::string dbExceptionText(const std::exception& e) {
  const Poco::Exception* poco = dynamic_cast<const Poco::Exception*>(&e);
  return poco != nullptr ? poco->displayText() : std::string(e.what());
}

void logStatementException(const char* operation, const char* table,
                           const std::exception& e) {
  BV_LOG_ERROR("Exception when trying to " << operation << " " << table
                                           << " table. " << dbExceptionText(e));
}

void deleteRowsWithFileUids(Poco::Data::Session& session,
                            const std::string& table,
                            const std::set<std::string>& uids) {
  using Poco::Data::Keywords::use;
  // Bindings refer to these strings until the statement has run.
  std::vector<std::string> values(uids.begin(), uids.end());
  // For 1203 uids, first is 0, 500 and 1000 and count is 500, 500 and 203. No transaction is
  // opened here: if a later batch throws, earlier batches are not undone by this function.
  for (std::size_t first = 0; first < values.size();
       first += kUidsPerStatement) {
    const std::size_t count =
        std::min(kUidsPerStatement, values.size() - first);
    std::string sql = "DELETE FROM " + table + " WHERE FileUid IN (";
    for (std::size_t i = 0; i < count; ++i) sql += (i == 0 ? "?" : ", ?");
    sql += ")";
    Poco::Data::Statement statement(session);
    statement << sql;
    // Adds one binding per "?", in the same order.
    for (std::size_t i = 0; i < count; ++i) statement, use(values[first + i]);
    statement.execute();
  }
}

}  // namespace bv_transfers
