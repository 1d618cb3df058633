#include "db/CChannelsDbInfo.h"

#include <map>

#include <Poco/Data/Statement.h>
#include <Poco/Data/TypeHandler.h>

namespace Poco {
namespace Data {

// ChannelsDictionary columns, in table order.
template <>
class TypeHandler<bv_transfers::CChannelsDbInfo::ChannelInfoLinear>
    : public AbstractTypeHandler {
 public:
  using Row = bv_transfers::CChannelsDbInfo::ChannelInfoLinear;

  static std::size_t size() { return 7; }

  static void bind(std::size_t pos, const Row& row, AbstractBinder::Ptr binder,
                   AbstractBinder::Direction dir) {
    TypeHandler<std::string>::bind(pos++, row.fileUid, binder, dir);
    TypeHandler<std::string>::bind(pos++, row.url, binder, dir);
    TypeHandler<Poco::UInt64>::bind(pos++, row.localOffset, binder, dir);
    TypeHandler<Poco::UInt64>::bind(pos++, row.bytesToUpload, binder, dir);
    TypeHandler<Poco::UInt32>::bind(pos++, row.state, binder, dir);
    TypeHandler<std::string>::bind(pos++, row.httpHeaderName, binder, dir);
    TypeHandler<std::string>::bind(pos++, row.httpHeaderValue, binder, dir);
  }

  static void extract(std::size_t pos, Row& row, const Row& def,
                      AbstractExtractor::Ptr ext) {
    TypeHandler<std::string>::extract(pos++, row.fileUid, def.fileUid, ext);
    TypeHandler<std::string>::extract(pos++, row.url, def.url, ext);
    TypeHandler<Poco::UInt64>::extract(pos++, row.localOffset, def.localOffset,
                                       ext);
    TypeHandler<Poco::UInt64>::extract(pos++, row.bytesToUpload,
                                       def.bytesToUpload, ext);
    TypeHandler<Poco::UInt32>::extract(pos++, row.state, def.state, ext);
    TypeHandler<std::string>::extract(pos++, row.httpHeaderName,
                                      def.httpHeaderName, ext);
    TypeHandler<std::string>::extract(pos++, row.httpHeaderValue,
                                      def.httpHeaderValue, ext);
  }

  static void prepare(std::size_t pos, const Row& row,
                      AbstractPreparator::Ptr prep) {
    TypeHandler<std::string>::prepare(pos++, row.fileUid, prep);
    TypeHandler<std::string>::prepare(pos++, row.url, prep);
    TypeHandler<Poco::UInt64>::prepare(pos++, row.localOffset, prep);
    TypeHandler<Poco::UInt64>::prepare(pos++, row.bytesToUpload, prep);
    TypeHandler<Poco::UInt32>::prepare(pos++, row.state, prep);
    TypeHandler<std::string>::prepare(pos++, row.httpHeaderName, prep);
    TypeHandler<std::string>::prepare(pos++, row.httpHeaderValue, prep);
  }
};

}  // namespace Data
}  // namespace Poco

namespace bv_transfers {

using Poco::Data::Keywords::into;
using Poco::Data::Keywords::now;
using Poco::Data::Keywords::use;

CChannelsDbInfo::CChannelsDbInfo(const Poco::Data::Session& session,
                                 const DbStatementMutexPtr& statementMutex)
    : m_session(session), m_mtx(statementMutex) {
  runStatement(m_mtx, "create", "ChannelsDictionary", [&] {
    m_session << "CREATE TABLE IF NOT EXISTS ChannelsDictionary (FileUid "
                 "VARCHAR(40), Url VARCHAR, LocalOffset UINTEGER64, "
                 "BytesToUpload UINTEGER64, State INTEGER8, HttpHeaderName "
                 "VARCHAR, HttpHeaderValue VARCHAR, PRIMARY KEY(FileUid, "
                 "LocalOffset, HttpHeaderName))",
        now;
  });
}

void CChannelsDbInfo::insert(ChannelInfo& info) {
  ChannelInfoLinear row;
  row.fileUid = info.fileUid;
  row.url = info.url;
  row.localOffset = info.localOffset;
  row.bytesToUpload = info.bytesToUpload;
  row.state = info.state;
  // A range without headers still gets its row (empty name).
  HttpHeaders headers = info.httpHeaders;
  if (headers.empty()) headers.emplace_back(std::string(), std::string());

  Poco::FastMutex::ScopedLock lock(*m_mtx);  // Statement mutex (innermost).
  for (const auto& header : headers) {
    row.httpHeaderName = header.first;
    row.httpHeaderValue = header.second;
    runStatementLocked("insert into", "ChannelsDictionary", [&] {
      m_session << "INSERT INTO ChannelsDictionary VALUES(:fi, :url, :lo, :bu, "
                   ":st, :hn, :hv)",
          use(row), now;
    });
  }
}

bool CChannelsDbInfo::extractAll(std::vector<ChannelInfo>& channels) {
  Poco::FastMutex::ScopedLock lock(*m_mtx);  // Statement mutex (innermost).
  std::vector<ChannelInfoLinear> rows;
  if (!runStatementLocked("select from", "ChannelsDictionary", [&] {
        m_session << "SELECT * FROM ChannelsDictionary", into(rows), now;
      })) {
    return false;
  }
  // Regroup rows by (FileUid, LocalOffset), indexing records by position.
  std::map<std::pair<std::string, uint64_t>, std::size_t> index;
  for (std::size_t i = 0; i < channels.size(); ++i) {
    index.emplace(std::make_pair(channels[i].fileUid, channels[i].localOffset),
                  i);
  }
  for (const ChannelInfoLinear& row : rows) {
    const auto found =
        index.emplace(std::make_pair(row.fileUid, row.localOffset),
                      channels.size());
    if (found.second) {
      channels.emplace_back();
      ChannelInfo& added = channels.back();
      added.fileUid = row.fileUid;
      added.url = row.url;
      added.localOffset = row.localOffset;
      added.bytesToUpload = row.bytesToUpload;
      added.state = row.state;
    }
    ChannelInfo* record = &channels[found.first->second];
    if (!row.httpHeaderName.empty()) {
      record->httpHeaders.emplace_back(row.httpHeaderName, row.httpHeaderValue);
    }
  }
  return true;
}

void CChannelsDbInfo::remove(const std::string& fileUid) {
  runStatement(m_mtx, "delete from", "ChannelsDictionary", [&] {
    std::string uid = fileUid;
    m_session << "DELETE FROM ChannelsDictionary WHERE FileUid=:fu", use(uid),
        now;
  });
}

void CChannelsDbInfo::remove(const std::set<std::string>& fileUids) {
  if (fileUids.empty()) return;
  runStatement(m_mtx, "delete from", "ChannelsDictionary", [&] {
    deleteRowsWithFileUids(m_session, "ChannelsDictionary", fileUids);
  });
}

void CChannelsDbInfo::modifyState(const std::string& fileUid,
                                  uint64_t localOffset, unsigned int state) {
  runStatement(m_mtx, "update", "ChannelsDictionary", [&] {
    Poco::UInt32 value = state;
    std::string uid = fileUid;
    Poco::UInt64 offset = localOffset;
    m_session << "UPDATE ChannelsDictionary SET State=:st WHERE FileUid=:fu "
                 "AND LocalOffset=:lo",
        use(value), use(uid), use(offset), now;
  });
}

}  // namespace bv_transfers
