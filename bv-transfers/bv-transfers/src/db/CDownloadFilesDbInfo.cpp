/*
 * Stores the files queued into download groups, one SQLite row per file uid, with wide-character
 * paths converted to UTF-8 on the way in and back on the way out. The TypeHandler does that
 * conversion and fixes the column order, so insert() and extractAll() can pass whole FileInfo
 * objects to Poco. insert() first looks up which group holds the uid and then decides whether to
 * write. The statements share one session and run under the database's statement mutex.
 */
#include "db/CDownloadFilesDbInfo.h"

#include <Poco/Data/Statement.h>
#include <Poco/Data/TypeHandler.h>

#include "bvt-core/string_convert.h"
#include "log/LogLine.h"

namespace Poco {
namespace Data {

// DownloadFilesDictionary columns, in table order; paths as UTF-8. url and
// urlExpires have no column.
template <>
class TypeHandler<bv_transfers::CDownloadFilesDbInfo::FileInfo>
    : public AbstractTypeHandler {
 public:
  using Row = bv_transfers::CDownloadFilesDbInfo::FileInfo;

  // Counts columns, not members: FileInfo has nine members and seven are stored. The table
  // definition, the INSERT placeholders and the pos++ steps below must agree with it.
  static std::size_t size() { return 7; }

  static void bind(std::size_t pos, const Row& row, AbstractBinder::Ptr binder,
                   AbstractBinder::Direction dir) {
    // SQLite copies bound text, so the temporaries may go after bind().
    std::string path;
    std::string tmpName;
    bv_transfers::string_convert::WStringToString(row.filePath, path);
    bv_transfers::string_convert::WStringToString(row.tmpFileName, tmpName);
    TypeHandler<std::string>::bind(pos++, row.fileUid, binder, dir);
    TypeHandler<std::string>::bind(pos++, path, binder, dir);
    TypeHandler<Poco::UInt64>::bind(pos++, row.fileSize, binder, dir);
    TypeHandler<Poco::UInt64>::bind(pos++, row.modificationDate, binder, dir);
    TypeHandler<std::string>::bind(pos++, row.md5digest, binder, dir);
    TypeHandler<Poco::Int32>::bind(pos++, row.parentGroupId, binder, dir);
    TypeHandler<std::string>::bind(pos++, tmpName, binder, dir);
  }

  static void extract(std::size_t pos, Row& row, const Row& def,
                      AbstractExtractor::Ptr ext) {
    TypeHandler<std::string>::extract(pos++, row.fileUid, def.fileUid, ext);
    extractWide(pos++, row.filePath, def.filePath, ext);
    TypeHandler<Poco::UInt64>::extract(pos++, row.fileSize, def.fileSize, ext);
    TypeHandler<Poco::UInt64>::extract(pos++, row.modificationDate,
                                       def.modificationDate, ext);
    TypeHandler<std::string>::extract(pos++, row.md5digest, def.md5digest,
                                      ext);
    TypeHandler<Poco::Int32>::extract(pos++, row.parentGroupId,
                                      def.parentGroupId, ext);
    extractWide(pos++, row.tmpFileName, def.tmpFileName, ext);
    // There is nothing to read for these two, so they are reset from def; otherwise a reused row
    // would keep its old values.
    row.url = def.url;
    row.urlExpires = def.urlExpires;
  }

  static void prepare(std::size_t pos, const Row& row,
                      AbstractPreparator::Ptr prep) {
    // The row holds both paths as wstring, but their columns are handled as std::string, so that
    // is the type prepared for them.
    const std::string text;
    TypeHandler<std::string>::prepare(pos++, row.fileUid, prep);
    TypeHandler<std::string>::prepare(pos++, text, prep);
    TypeHandler<Poco::UInt64>::prepare(pos++, row.fileSize, prep);
    TypeHandler<Poco::UInt64>::prepare(pos++, row.modificationDate, prep);
    TypeHandler<std::string>::prepare(pos++, row.md5digest, prep);
    TypeHandler<Poco::Int32>::prepare(pos++, row.parentGroupId, prep);
    TypeHandler<std::string>::prepare(pos++, text, prep);
  }

 private:
  static void extractWide(std::size_t pos, std::wstring& out,
                          const std::wstring& def, AbstractExtractor::Ptr ext) {
    // NULL is tested before extracting, while the position is still on this column, so that def
    // can be used without a round trip through UTF-8.
    if (ext->isNull(pos)) {
      out = def;
      return;
    }
    std::string text;
    TypeHandler<std::string>::extract(pos, text, std::string(), ext);
    bv_transfers::string_convert::StringToWstring(text, out);
  }
};

}  // namespace Data
}  // namespace Poco

namespace bv_transfers {

using Poco::Data::Keywords::into;
using Poco::Data::Keywords::now;
using Poco::Data::Keywords::use;

CDownloadFilesDbInfo::CDownloadFilesDbInfo(
    const Poco::Data::Session& session,
    const DbStatementMutexPtr& statementMutex)
    : m_session(session), m_mtx(statementMutex) {
  // SELECT * and the INSERT without column names both depend on this column order. A table that
  // already exists is not altered.
  runStatement(m_mtx, "create", "DownloadFilesDictionary", [&] {
    m_session << "CREATE TABLE IF NOT EXISTS DownloadFilesDictionary (FileUid "
                 "VARCHAR(40) PRIMARY KEY, FilePath VARCHAR, FileSize "
                 "UINTEGER64, ModificationDate UINTEGER64, MD5digest VARCHAR, "
                 "ParentGroupId INTEGER, TmpFileName VARCHAR)",
        now;
  });
}

DbInsertResult CDownloadFilesDbInfo::insert(
    const CDownloadManager::FileDownloadDetails& details, int groupId,
    const std::wstring& tmpFileName) {
  FileInfo info;
  info.fileUid = details.fileId;
  info.filePath = details.path;
  info.fileSize = details.size;
  info.modificationDate = details.modified;
  info.md5digest = details.md5Digest;
  info.url = details.url;
  info.urlExpires = details.expires;
  info.parentGroupId = groupId;
  info.tmpFileName = tmpFileName;

  // Stays kFailed unless the lambda reaches one of its assignments, so a statement that throws is
  // reported as a failure.
  DbInsertResult result = DbInsertResult::kFailed;
  // The lookup and the INSERT share one runStatement() call, so no other user of the statement
  // mutex can store the uid between them. Each return below leaves only the lambda.
  runStatement(m_mtx, "insert into", "DownloadFilesDictionary", [&] {
    // The uid is the only key: never take over another group's row.
    std::vector<Poco::Int32> owners;
    // Reading into a vector makes "no row" visible as an empty result; the primary key allows at
    // most one entry.
    m_session << "SELECT ParentGroupId FROM DownloadFilesDictionary WHERE "
                 "FileUid=:fu",
        into(owners), use(info.fileUid), now;
    if (!owners.empty()) {
      // The stored row is not refreshed, even if details or tmpFileName differ. For example, with
      // df-1 stored for group 65536, a repeat for 65536 ends here, while a call for group 4 is
      // logged and refused.
      if (owners.front() == groupId) {
        result = DbInsertResult::kAlreadyStored;
        return;
      }
      BV_LOG_ERROR("Refusing to store file "
                   << info.fileUid << " for download group " << groupId
                   << " in DownloadFilesDictionary table: it is stored for "
                      "download group "
                   << owners.front());
      result = DbInsertResult::kUidInOtherGroup;
      return;
    }
    m_session << "INSERT INTO DownloadFilesDictionary VALUES(:fi, :fp, :fs, "
                 ":md, :md5, :pgi, :tf)",
        use(info), now;
    result = DbInsertResult::kInserted;
  });
  return result;
}

bool CDownloadFilesDbInfo::extractAll(std::vector<FileInfo>& files) {
  // Taken here rather than by the helper, so the lock also covers the append below.
  Poco::FastMutex::ScopedLock lock(*m_mtx);  // Statement mutex (innermost).
  std::vector<FileInfo> rows;
  const bool ok =
      runStatementLocked("select from", "DownloadFilesDictionary", [&] {
        m_session << "SELECT * FROM DownloadFilesDictionary", into(rows), now;
      });
  // Runs after a failed SELECT too, so a caller that gets false may still find new entries in
  // files. Entries that were there before are kept.
  files.insert(files.end(), rows.begin(), rows.end());
  return ok;
}

void CDownloadFilesDbInfo::remove(const std::string& fileUid) {
  runStatement(m_mtx, "delete from", "DownloadFilesDictionary", [&] {
    std::string uid = fileUid;
    m_session << "DELETE FROM DownloadFilesDictionary WHERE FileUid=:fu",
        use(uid), now;
  });
}

void CDownloadFilesDbInfo::remove(const std::set<std::string>& fileUids) {
  // An empty set takes no lock and runs no statement.
  if (fileUids.empty()) return;
  runStatement(m_mtx, "delete from", "DownloadFilesDictionary", [&] {
    deleteRowsWithFileUids(m_session, "DownloadFilesDictionary", fileUids);
  });
}

}  // namespace bv_transfers
