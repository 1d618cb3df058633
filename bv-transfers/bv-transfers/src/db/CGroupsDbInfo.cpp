/*
 * Maps GroupInfo to the eight columns of GroupsDictionary and runs the table's statements. The
 * TypeHandler specialization lets Poco Data bind a whole row in insert and fill whole rows in
 * extractAll, while the setters bind single values. Columns are matched by position alone, so
 * CREATE TABLE, the INSERT placeholders and the three handler methods must keep one order. The
 * constructor creates the table before other methods use it, and each statement runs with the
 * shared mutex held.
 */
#include "db/CGroupsDbInfo.h"

#include <Poco/Data/Statement.h>
#include <Poco/Data/TypeHandler.h>

namespace Poco {
namespace Data {

// GroupsDictionary columns, in table order.
template <>
class TypeHandler<bv_transfers::CGroupsDbInfo::GroupInfo>
    : public AbstractTypeHandler {
 public:
  using Row = bv_transfers::CGroupsDbInfo::GroupInfo;

  // Poco advances its column position by this number after each row object, so it must equal the
  // number of fields handled below.
  static std::size_t size() { return 8; }

  // pos is the index of the first column; each pos++ moves to the next one. Swapping two lines
  // would put values into the wrong columns without an error, as SQLite accepts most values in any
  // column.
  static void bind(std::size_t pos, const Row& row, AbstractBinder::Ptr binder,
                   AbstractBinder::Direction dir) {
    TypeHandler<std::string>::bind(pos++, row.bucketUid, binder, dir);
    TypeHandler<std::string>::bind(pos++, row.bucketToken, binder, dir);
    TypeHandler<std::string>::bind(pos++, row.bucketType, binder, dir);
    TypeHandler<Poco::UInt64>::bind(pos++, row.expirationDate, binder, dir);
    TypeHandler<Poco::Int32>::bind(pos++, row.groupId, binder, dir);
    TypeHandler<bool>::bind(pos++, row.paused, binder, dir);
    TypeHandler<bool>::bind(pos++, row.marked, binder, dir);
    TypeHandler<Poco::UInt32>::bind(pos++, row.retryCount, binder, dir);
  }

  // A NULL column takes the matching field of def, a default-constructed row when reading into a
  // vector, so a NULL RetryCount reads as 0 and a NULL Paused as false.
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
    TypeHandler<bool>::extract(pos++, row.marked, def.marked, ext);
    TypeHandler<Poco::UInt32>::extract(pos++, row.retryCount, def.retryCount,
                                       ext);
  }

  static void prepare(std::size_t pos, const Row& row,
                      AbstractPreparator::Ptr prep) {
    TypeHandler<std::string>::prepare(pos++, row.bucketUid, prep);
    TypeHandler<std::string>::prepare(pos++, row.bucketToken, prep);
    TypeHandler<std::string>::prepare(pos++, row.bucketType, prep);
    TypeHandler<Poco::UInt64>::prepare(pos++, row.expirationDate, prep);
    TypeHandler<Poco::Int32>::prepare(pos++, row.groupId, prep);
    TypeHandler<bool>::prepare(pos++, row.paused, prep);
    TypeHandler<bool>::prepare(pos++, row.marked, prep);
    TypeHandler<Poco::UInt32>::prepare(pos++, row.retryCount, prep);
  }
};

}  // namespace Data
}  // namespace Poco

namespace bv_transfers {

using Poco::Data::Keywords::into;
using Poco::Data::Keywords::now;
using Poco::Data::Keywords::use;

// statementMutex must not be null: it is dereferenced before the try block that catches statement
// errors. If the CREATE fails, the object still exists and the failure is only logged.
CGroupsDbInfo::CGroupsDbInfo(const Poco::Data::Session& session,
                             const DbStatementMutexPtr& statementMutex)
    : m_session(session), m_mtx(statementMutex) {
  runStatement(m_mtx, "create", "GroupsDictionary", [&] {
    // SQLite does not enforce the declared widths, so a GroupId such as 70000 or -5 fits despite
    // UINTEGER16. An existing table is left as it is: changing the columns here does not change
    // databases already created, while INSERT and SELECT * rely on exactly these eight in this
    // order.
    m_session << "CREATE TABLE IF NOT EXISTS GroupsDictionary (BucketUid "
                 "VARCHAR(40), BucketToken VARCHAR(40), BucketType VARCHAR, "
                 "ExpirationDate UINTEGER64, GroupId UINTEGER16 PRIMARY KEY, "
                 "Paused BOOLEAN, Marked BOOLEAN, RetryCount UINTEGER32)",
        now;
  });
}

// No lookup comes first: a second row with the same GroupId is refused by the primary key, and the
// resulting exception becomes kFailed.
DbInsertResult CGroupsDbInfo::insert(GroupInfo& info) {
  const bool ok = runStatement(m_mtx, "insert into", "GroupsDictionary", [&] {
    m_session << "INSERT INTO GroupsDictionary VALUES(:bi, :bt, :bty, :ed, "
                 ":gi, :pa, :ma, :rc)",
        use(info), now;
  });
  return ok ? DbInsertResult::kInserted : DbInsertResult::kFailed;
}

bool CGroupsDbInfo::extractAll(std::vector<GroupInfo>& groups) {
  Poco::FastMutex::ScopedLock lock(*m_mtx);  // Statement mutex (innermost).
  // Rows are collected apart from groups so that entries the caller already has stay in front of
  // the new ones.
  std::vector<GroupInfo> rows;
  // The lock is already held here and Poco::FastMutex is not recursive, so runStatement would
  // deadlock.
  const bool ok = runStatementLocked("select from", "GroupsDictionary", [&] {
    m_session << "SELECT * FROM GroupsDictionary", into(rows), now;
  });
  // Reached after a failed SELECT too, which is how rows read before the failure get to the
  // caller.
  groups.insert(groups.end(), rows.begin(), rows.end());
  return ok;
}

void CGroupsDbInfo::remove(int groupId) {
  runStatement(m_mtx, "delete from", "GroupsDictionary", [&] {
    // use keeps a reference, so id has to outlive the execution; now runs the statement before the
    // lambda returns.
    Poco::Int32 id = groupId;
    m_session << "DELETE FROM GroupsDictionary WHERE GroupId=:gi", use(id),
        now;
  });
}

// Values are bound in the order of the use calls, not by placeholder name: the new value first,
// then the id. An id without a row updates nothing and is not an error; the other setters work the
// same way.
void CGroupsDbInfo::setPaused(int groupId, bool paused) {
  runStatement(m_mtx, "update paused field in", "GroupsDictionary", [&] {
    Poco::Int32 id = groupId;
    m_session << "UPDATE GroupsDictionary SET Paused=:pa WHERE GroupId=:gi",
        use(paused), use(id), now;
  });
}

void CGroupsDbInfo::setMarked(int groupId, bool marked) {
  runStatement(m_mtx, "update marked field in", "GroupsDictionary", [&] {
    Poco::Int32 id = groupId;
    m_session << "UPDATE GroupsDictionary SET Marked=:ma WHERE GroupId=:gi",
        use(marked), use(id), now;
  });
}

void CGroupsDbInfo::setRetryCount(int groupId, unsigned int retryCount) {
  runStatement(m_mtx, "update RetryCount field in", "GroupsDictionary", [&] {
    Poco::Int32 id = groupId;
    Poco::UInt32 count = retryCount;
    m_session << "UPDATE GroupsDictionary SET RetryCount=:rc WHERE GroupId=:gi",
        use(count), use(id), now;
  });
}

}  // namespace bv_transfers
