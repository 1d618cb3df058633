/*
 * Stores the byte ranges of download files as SQLite rows keyed by file uid and start offset, so
 * one file can own several rows. A Poco TypeHandler maps a ChannelInfo to the table's columns by
 * position, which lets a statement bind or read a whole row at once. The constructor creates the
 * table; the other methods then run their SQL through the shared statement helpers under the
 * database's mutex. Only extractAll() reports failure to its caller.
 */
#include "db/CDownloadChannelsDbInfo.h"

#include <Poco/Data/Statement.h>
#include <Poco/Data/TypeHandler.h>

namespace Poco {
namespace Data {

// DownloadChannelsDictionary columns, in table order.
template <>
class TypeHandler<bv_transfers::CDownloadChannelsDbInfo::ChannelInfo>
    : public AbstractTypeHandler {
 public:
  using Row = bv_transfers::CDownloadChannelsDbInfo::ChannelInfo;

  // Poco moves on by this many columns per row, so it must equal the number of pos++ steps in
  // bind(), extract() and prepare().
  static std::size_t size() { return 4; }

  static void bind(std::size_t pos, const Row& row, AbstractBinder::Ptr binder,
                   AbstractBinder::Direction dir) {
    TypeHandler<std::string>::bind(pos++, row.fileUid, binder, dir);
    TypeHandler<Poco::UInt64>::bind(pos++, row.offset, binder, dir);
    TypeHandler<Poco::UInt64>::bind(pos++, row.bytesToTransfer, binder, dir);
    TypeHandler<Poco::UInt32>::bind(pos++, row.state, binder, dir);
  }

  // A NULL column takes the matching value from def.
  static void extract(std::size_t pos, Row& row, const Row& def,
                      AbstractExtractor::Ptr ext) {
    TypeHandler<std::string>::extract(pos++, row.fileUid, def.fileUid, ext);
    TypeHandler<Poco::UInt64>::extract(pos++, row.offset, def.offset, ext);
    TypeHandler<Poco::UInt64>::extract(pos++, row.bytesToTransfer,
                                       def.bytesToTransfer, ext);
    TypeHandler<Poco::UInt32>::extract(pos++, row.state, def.state, ext);
  }

  static void prepare(std::size_t pos, const Row& row,
                      AbstractPreparator::Ptr prep) {
    TypeHandler<std::string>::prepare(pos++, row.fileUid, prep);
    TypeHandler<Poco::UInt64>::prepare(pos++, row.offset, prep);
    TypeHandler<Poco::UInt64>::prepare(pos++, row.bytesToTransfer, prep);
    TypeHandler<Poco::UInt32>::prepare(pos++, row.state, prep);
  }
};

}  // namespace Data
}  // namespace Poco

namespace bv_transfers {

using Poco::Data::Keywords::into;
using Poco::Data::Keywords::now;
using Poco::Data::Keywords::use;

CDownloadChannelsDbInfo::CDownloadChannelsDbInfo(
    const Poco::Data::Session& session,
    const DbStatementMutexPtr& statementMutex)
    : m_session(session), m_mtx(statementMutex) {
  // An existing table is left as it is, so a column changed here does not reach databases that
  // already have the table.
  runStatement(m_mtx, "create", "DownloadChannelsDictionary", [&] {
    m_session << "CREATE TABLE IF NOT EXISTS DownloadChannelsDictionary "
                 "(FileUid VARCHAR(40), Offset UINTEGER64, BytesToTransfer "
                 "UINTEGER64, State INTEGER8, PRIMARY KEY(FileUid, Offset))",
        now;
  });
}

void CDownloadChannelsDbInfo::insert(ChannelInfo& info) {
  // A second row with the same uid and offset breaks the primary key: the stored row stays and the
  // error is only logged.
  runStatement(m_mtx, "insert into", "DownloadChannelsDictionary", [&] {
    m_session << "INSERT INTO DownloadChannelsDictionary VALUES(:fi, :lo, :bt, "
                 ":st)",
        use(info), now;
  });
}

bool CDownloadChannelsDbInfo::extractAll(std::vector<ChannelInfo>& channels) {
  // Poco::FastMutex is not recursive, so with the lock held here the Locked helper has to be used.
  Poco::FastMutex::ScopedLock lock(*m_mtx);  // Statement mutex (innermost).
  std::vector<ChannelInfo> rows;
  const bool ok =
      runStatementLocked("select from", "DownloadChannelsDictionary", [&] {
        m_session << "SELECT * FROM DownloadChannelsDictionary", into(rows),
            now;
      });
  channels.insert(channels.end(), rows.begin(), rows.end());
  return ok;
}

void CDownloadChannelsDbInfo::remove(const std::string& fileUid) {
  runStatement(m_mtx, "delete from", "DownloadChannelsDictionary", [&] {
    // use() binds a non-const reference, hence the copy of the const argument.
    std::string uid = fileUid;
    m_session << "DELETE FROM DownloadChannelsDictionary WHERE FileUid=:fu",
        use(uid), now;
  });
}

void CDownloadChannelsDbInfo::remove(const std::set<std::string>& fileUids) {
  if (fileUids.empty()) return;
  runStatement(m_mtx, "delete from", "DownloadChannelsDictionary", [&] {
    deleteRowsWithFileUids(m_session, "DownloadChannelsDictionary", fileUids);
  });
}

void CDownloadChannelsDbInfo::modifyState(const std::string& fileUid,
                                          uint64_t offset,
                                          unsigned int state) {
  runStatement(m_mtx, "update", "DownloadChannelsDictionary", [&] {
    Poco::UInt32 value = state;
    std::string uid = fileUid;
    Poco::UInt64 from = offset;
    // Values bind in placeholder order, not by name: state, uid, offset. The two key columns
    // select at most one row; no match changes nothing and is not an error.
    m_session << "UPDATE DownloadChannelsDictionary SET State=:st WHERE "
                 "FileUid=:fu AND Offset=:lo",
        use(value), use(uid), use(from), now;
  });
}

}  // namespace bv_transfers
