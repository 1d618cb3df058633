#include "db/CDownloadChannelsDbInfo.h"

#include <Poco/Data/Statement.h>
#include <Poco/Data/TypeHandler.h>

#include "log/LogLine.h"

namespace Poco {
namespace Data {

// DownloadChannelsDictionary columns, in table order.
template <>
class TypeHandler<bv_transfers::CDownloadChannelsDbInfo::ChannelInfo>
    : public AbstractTypeHandler {
 public:
  using Row = bv_transfers::CDownloadChannelsDbInfo::ChannelInfo;

  static std::size_t size() { return 4; }

  static void bind(std::size_t pos, const Row& row, AbstractBinder::Ptr binder,
                   AbstractBinder::Direction dir) {
    TypeHandler<std::string>::bind(pos++, row.fileUid, binder, dir);
    TypeHandler<Poco::UInt64>::bind(pos++, row.offset, binder, dir);
    TypeHandler<Poco::UInt64>::bind(pos++, row.bytesToTransfer, binder, dir);
    TypeHandler<Poco::UInt32>::bind(pos++, row.state, binder, dir);
  }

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
  Poco::FastMutex::ScopedLock lock(*m_mtx);  // Statement mutex (innermost).
  try {
    m_session << "CREATE TABLE IF NOT EXISTS DownloadChannelsDictionary "
                 "(FileUid VARCHAR(40), Offset UINTEGER64, BytesToTransfer "
                 "UINTEGER64, State INTEGER8, PRIMARY KEY(FileUid, Offset))",
        now;
  } catch (const std::exception& e) {
    BV_LOG_ERROR("Exception when trying to create DownloadChannelsDictionary "
                 "table. "
                 << dbExceptionText(e));
  }
}

void CDownloadChannelsDbInfo::insert(ChannelInfo& info) {
  Poco::FastMutex::ScopedLock lock(*m_mtx);  // Statement mutex (innermost).
  try {
    m_session << "INSERT INTO DownloadChannelsDictionary VALUES(:fi, :lo, :bt, "
                 ":st)",
        use(info), now;
  } catch (const std::exception& e) {
    BV_LOG_ERROR("Exception when trying to insert into "
                 "DownloadChannelsDictionary table. "
                 << dbExceptionText(e));
  }
}

bool CDownloadChannelsDbInfo::extractAll(std::vector<ChannelInfo>& channels) {
  Poco::FastMutex::ScopedLock lock(*m_mtx);  // Statement mutex (innermost).
  std::vector<ChannelInfo> rows;
  bool ok = true;
  try {
    m_session << "SELECT * FROM DownloadChannelsDictionary", into(rows), now;
  } catch (const std::exception& e) {
    BV_LOG_ERROR("Exception when trying to select from "
                 "DownloadChannelsDictionary table. "
                 << dbExceptionText(e));
    ok = false;
  }
  channels.insert(channels.end(), rows.begin(), rows.end());
  return ok;
}

void CDownloadChannelsDbInfo::remove(const std::string& fileUid) {
  Poco::FastMutex::ScopedLock lock(*m_mtx);  // Statement mutex (innermost).
  try {
    std::string uid = fileUid;
    m_session << "DELETE FROM DownloadChannelsDictionary WHERE FileUid=:fu",
        use(uid), now;
  } catch (const std::exception& e) {
    BV_LOG_ERROR("Exception when trying to delete from "
                 "DownloadChannelsDictionary table. "
                 << dbExceptionText(e));
  }
}

void CDownloadChannelsDbInfo::remove(const std::set<std::string>& fileUids) {
  if (fileUids.empty()) return;
  Poco::FastMutex::ScopedLock lock(*m_mtx);  // Statement mutex (innermost).
  try {
    deleteRowsWithFileUids(m_session, "DownloadChannelsDictionary", fileUids);
  } catch (const std::exception& e) {
    BV_LOG_ERROR("Exception when trying to delete from "
                 "DownloadChannelsDictionary table. "
                 << dbExceptionText(e));
  }
}

void CDownloadChannelsDbInfo::modifyState(const std::string& fileUid,
                                          uint64_t offset,
                                          unsigned int state) {
  Poco::FastMutex::ScopedLock lock(*m_mtx);  // Statement mutex (innermost).
  try {
    Poco::UInt32 value = state;
    std::string uid = fileUid;
    Poco::UInt64 from = offset;
    m_session << "UPDATE DownloadChannelsDictionary SET State=:st WHERE "
                 "FileUid=:fu AND Offset=:lo",
        use(value), use(uid), use(from), now;
  } catch (const std::exception& e) {
    BV_LOG_ERROR("Exception when trying to update DownloadChannelsDictionary "
                 "table. "
                 << dbExceptionText(e));
  }
}

}  // namespace bv_transfers
