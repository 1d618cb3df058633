/*
 * Stores download groups as SQLite rows keyed by group id, including the pause flag, the retry
 * count and the UTF-8 form of the target folder. The TypeHandler translates between a GroupInfo
 * and the columns by position, for both the INSERT and the full read. Rows are written whole by
 * insert(), after which setPaused() and setRetryCount() each change a single column. The work goes
 * through the shared statement helpers under the database's statement mutex, so a failed statement
 * is logged rather than thrown to the caller.
 */
#include "db/CDownloadGroupsDbInfo.h"

#include <Poco/Data/Statement.h>
#include <Poco/Data/TypeHandler.h>

#include "bvt-core/string_convert.h"

namespace Poco {
namespace Data {

// DownloadGroupsDictionary columns, in table order; the folder as UTF-8.
template <>
class TypeHandler<bv_transfers::CDownloadGroupsDbInfo::GroupInfo>
    : public AbstractTypeHandler {
 public:
  using Row = bv_transfers::CDownloadGroupsDbInfo::GroupInfo;

  // Covers the members inherited from the base GroupInfo as well as downloadPath. A new column
  // needs a matching step in all three functions below, in the table definition and in the INSERT.
  static std::size_t size() { return 8; }

  static void bind(std::size_t pos, const Row& row, AbstractBinder::Ptr binder,
                   AbstractBinder::Direction dir) {
    // SQLite copies bound text, so the temporary may go after bind().
    std::string path;
    bv_transfers::string_convert::WStringToString(row.downloadPath, path);
    TypeHandler<std::string>::bind(pos++, row.bucketUid, binder, dir);
    TypeHandler<std::string>::bind(pos++, row.bucketToken, binder, dir);
    TypeHandler<std::string>::bind(pos++, row.bucketType, binder, dir);
    TypeHandler<Poco::UInt64>::bind(pos++, row.expirationDate, binder, dir);
    TypeHandler<Poco::Int32>::bind(pos++, row.groupId, binder, dir);
    TypeHandler<bool>::bind(pos++, row.paused, binder, dir);
    TypeHandler<std::string>::bind(pos++, path, binder, dir);
    TypeHandler<Poco::UInt32>::bind(pos++, row.retryCount, binder, dir);
  }

  static void extract(std::size_t pos, Row& row, const Row& def,
                      AbstractExtractor::Ptr ext) {
    TypeHandler<std::string>::extract(pos++, row.bucketUid, def.bucketUid, ext);
    TypeHandler<std::string>::extract(pos++, row.bucketToken, def.bucketToken,
                                      ext);
    TypeHandler<std::string>::extract(pos++, row.bucketType, def.bucketType,
                                      ext);
    TypeHandler<Poco::UInt64>::extract(pos++, row.expirationDate,
                                       def.expirationDate, ext);
    TypeHandler<Poco::Int32>::extract(pos++, row.groupId, def.groupId, ext);
    TypeHandler<bool>::extract(pos++, row.paused, def.paused, ext);
    std::string path;
    // The NULL test and the extraction must look at the same column, so pos moves only once, in
    // whichever branch runs.
    if (ext->isNull(pos)) {
      row.downloadPath = def.downloadPath;
      // Keeps the next read aligned. With a row starting at 0 the path is column 6 and the retry
      // count column 7; without this step a NULL path would make retryCount read column 6 again.
      ++pos;
    } else {
      TypeHandler<std::string>::extract(pos++, path, std::string(), ext);
      bv_transfers::string_convert::StringToWstring(path, row.downloadPath);
    }
    TypeHandler<Poco::UInt32>::extract(pos++, row.retryCount, def.retryCount,
                                       ext);
  }

  static void prepare(std::size_t pos, const Row& row,
                      AbstractPreparator::Ptr prep) {
    // The folder is a wstring in the row but text in the table, so a std::string is prepared for
    // its column.
    const std::string path;
    TypeHandler<std::string>::prepare(pos++, row.bucketUid, prep);
    TypeHandler<std::string>::prepare(pos++, row.bucketToken, prep);
    TypeHandler<std::string>::prepare(pos++, row.bucketType, prep);
    TypeHandler<Poco::UInt64>::prepare(pos++, row.expirationDate, prep);
    TypeHandler<Poco::Int32>::prepare(pos++, row.groupId, prep);
    TypeHandler<bool>::prepare(pos++, row.paused, prep);
    TypeHandler<std::string>::prepare(pos++, path, prep);
    TypeHandler<Poco::UInt32>::prepare(pos++, row.retryCount, prep);
  }
};

}  // namespace Data
}  // namespace Poco

namespace bv_transfers {

using Poco::Data::Keywords::into;
using Poco::Data::Keywords::now;
using Poco::Data::Keywords::use;

CDownloadGroupsDbInfo::CDownloadGroupsDbInfo(
    const Poco::Data::Session& session,
    const DbStatementMutexPtr& statementMutex)
    : m_session(session), m_mtx(statementMutex) {
  runStatement(m_mtx, "create", "DownloadGroupsDictionary", [&] {
    // SQLite takes only an integer affinity from UINTEGER16 and enforces no 16-bit range, so ids
    // such as 123456 or -7 are stored intact. As the type is not exactly INTEGER, GroupId does not
    // become the rowid.
    m_session << "CREATE TABLE IF NOT EXISTS DownloadGroupsDictionary "
                 "(BucketUid VARCHAR(40), BucketToken VARCHAR(40), BucketType "
                 "VARCHAR, ExpirationDate UINTEGER64, GroupId UINTEGER16 "
                 "PRIMARY KEY, Paused BOOLEAN, DownloadPath VARCHAR, "
                 "RetryCount UINTEGER32)",
        now;
  });
}

DbInsertResult CDownloadGroupsDbInfo::insert(GroupInfo& info) {
  // There is no lookup first, unlike for files: a group id that is already stored breaks the
  // primary key and gives kFailed, the same result as any other failed statement.
  const bool ok =
      runStatement(m_mtx, "insert into", "DownloadGroupsDictionary", [&] {
        m_session << "INSERT INTO DownloadGroupsDictionary VALUES(:bi, :bt, "
                     ":bty, :ed, :gi, :pa, :dp, :rc)",
            use(info), now;
      });
  return ok ? DbInsertResult::kInserted : DbInsertResult::kFailed;
}

bool CDownloadGroupsDbInfo::extractAll(std::vector<GroupInfo>& groups) {
  // Held through the append; runStatementLocked() is used because this mutex cannot be locked
  // twice by one thread.
  Poco::FastMutex::ScopedLock lock(*m_mtx);  // Statement mutex (innermost).
  std::vector<GroupInfo> rows;
  const bool ok =
      runStatementLocked("select from", "DownloadGroupsDictionary", [&] {
        // There is no ORDER BY, so SQL promises callers no particular row order.
        m_session << "SELECT * FROM DownloadGroupsDictionary", into(rows), now;
      });
  groups.insert(groups.end(), rows.begin(), rows.end());
  return ok;
}

// Deletes only the group's own row; rows in other tables that carry this id are not touched by the
// statement.
void CDownloadGroupsDbInfo::remove(int groupId) {
  runStatement(m_mtx, "delete from", "DownloadGroupsDictionary", [&] {
    Poco::Int32 id = groupId;
    m_session << "DELETE FROM DownloadGroupsDictionary WHERE GroupId=:gi",
        use(id), now;
  });
}

void CDownloadGroupsDbInfo::setPaused(int groupId, bool paused) {
  // The action text and the table name become part of the logged message when the statement fails.
  runStatement(m_mtx, "update paused field in", "DownloadGroupsDictionary",
               [&] {
                 Poco::Int32 id = groupId;
                 // paused is a by-value parameter, so use() can bind it directly. An unknown id
                 // updates no row and raises no error.
                 m_session << "UPDATE DownloadGroupsDictionary SET Paused=:pa "
                              "WHERE GroupId=:gi",
                     use(paused), use(id), now;
               });
}

void CDownloadGroupsDbInfo::setRetryCount(int groupId,
                                          unsigned int retryCount) {
  runStatement(m_mtx, "update RetryCount field in",
               "DownloadGroupsDictionary", [&] {
                 Poco::Int32 id = groupId;
                 // The count is stored as given, not added to the old one, so the caller has to
                 // pass the new total.
                 Poco::UInt32 count = retryCount;
                 m_session << "UPDATE DownloadGroupsDictionary SET "
                              "RetryCount=:rc WHERE GroupId=:gi",
                     use(count), use(id), now;
               });
}

}  // namespace bv_transfers
