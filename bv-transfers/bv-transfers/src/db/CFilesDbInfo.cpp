/*
 * Stores the files of upload groups, one SQLite row per file uid, and packs each file's HTTP
 * headers into a single text column. The TypeHandler converts between FileInfo and the columns,
 * calling httpHeadersToDb() when binding and httpHeadersFromDb() when reading, so those two must
 * stay exact counterparts. insert() checks which group holds the uid before writing; the upload id
 * and completion flag are then updated by their own setters. The statements run through the shared
 * helpers under the database's statement mutex.
 */
#include "db/CFilesDbInfo.h"

#include <Poco/Data/Statement.h>
#include <Poco/Data/TypeHandler.h>

#include "bvt-core/string_convert.h"
#include "log/LogLine.h"

namespace Poco {
namespace Data {

// FilesDictionary columns, in table order. The local URL is stored as UTF-8,
// the headers as httpHeadersToDb text.
template <>
class TypeHandler<bv_transfers::CFilesDbInfo::FileInfo>
    : public AbstractTypeHandler {
 public:
  using Row = bv_transfers::CFilesDbInfo::FileInfo;

  static std::size_t size() { return 7; }

  static void bind(std::size_t pos, const Row& row, AbstractBinder::Ptr binder,
                   AbstractBinder::Direction dir) {
    // SQLite copies bound text, so the temporaries may go after bind().
    std::string localUri;
    bv_transfers::string_convert::WStringToString(row.fileLocalUri, localUri);
    const std::string headers =
        bv_transfers::CFilesDbInfo::httpHeadersToDb(row.httpHeaders);
    TypeHandler<std::string>::bind(pos++, row.fileUid, binder, dir);
    TypeHandler<std::string>::bind(pos++, localUri, binder, dir);
    TypeHandler<std::string>::bind(pos++, row.fileRemoteUri, binder, dir);
    TypeHandler<Poco::Int32>::bind(pos++, row.parentGroupId, binder, dir);
    TypeHandler<std::string>::bind(pos++, row.uploadId, binder, dir);
    TypeHandler<std::string>::bind(pos++, headers, binder, dir);
    TypeHandler<bool>::bind(pos++, row.completed, binder, dir);
  }

  static void extract(std::size_t pos, Row& row, const Row& def,
                      AbstractExtractor::Ptr ext) {
    std::string localUri;
    std::string headers;
    TypeHandler<std::string>::extract(pos++, row.fileUid, def.fileUid, ext);
    // Asked before pos moves on. The extraction below turns NULL into an empty string, after which
    // NULL and stored empty text could not be told apart.
    const bool hasLocalUri = !ext->isNull(pos);
    TypeHandler<std::string>::extract(pos++, localUri, std::string(), ext);
    TypeHandler<std::string>::extract(pos++, row.fileRemoteUri,
                                      def.fileRemoteUri, ext);
    TypeHandler<Poco::Int32>::extract(pos++, row.parentGroupId,
                                      def.parentGroupId, ext);
    TypeHandler<std::string>::extract(pos++, row.uploadId, def.uploadId, ext);
    const bool hasHeaders = !ext->isNull(pos);
    TypeHandler<std::string>::extract(pos++, headers, std::string(), ext);
    TypeHandler<bool>::extract(pos++, row.completed, def.completed, ext);
    if (hasLocalUri) {
      bv_transfers::string_convert::StringToWstring(localUri, row.fileLocalUri);
    } else {
      row.fileLocalUri = def.fileLocalUri;
    }
    // httpHeadersFromDb() appends, so headers left in a reused row would otherwise be mixed with
    // the stored ones.
    row.httpHeaders.clear();
    // Empty stored text means no headers, whereas NULL means the headers of def.
    if (hasHeaders) {
      bv_transfers::CFilesDbInfo::httpHeadersFromDb(headers, row.httpHeaders);
    } else {
      row.httpHeaders = def.httpHeaders;
    }
  }

  static void prepare(std::size_t pos, const Row& row,
                      AbstractPreparator::Ptr prep) {
    // Used for the two columns whose row members are not std::string: the local URL and the
    // headers.
    const std::string text;
    TypeHandler<std::string>::prepare(pos++, row.fileUid, prep);
    TypeHandler<std::string>::prepare(pos++, text, prep);
    TypeHandler<std::string>::prepare(pos++, row.fileRemoteUri, prep);
    TypeHandler<Poco::Int32>::prepare(pos++, row.parentGroupId, prep);
    TypeHandler<std::string>::prepare(pos++, row.uploadId, prep);
    TypeHandler<std::string>::prepare(pos++, text, prep);
    TypeHandler<bool>::prepare(pos++, row.completed, prep);
  }
};

}  // namespace Data
}  // namespace Poco

namespace bv_transfers {

using Poco::Data::Keywords::into;
using Poco::Data::Keywords::now;
using Poco::Data::Keywords::use;

namespace {

const char kEscape = '\\';
const char kItemSeparator = ';';
const char kNameSeparator = ':';

// The escape character must itself be escaped, or a text ending in a backslash would swallow the
// separator written after it.
void appendEscaped(const std::string& text, std::string& out) {
  for (char c : text) {
    if (c == kEscape || c == kItemSeparator) out += kEscape;
    out += c;
  }
}

// Expects an item that is already unescaped. It is cut at the first ':', so "B:1:2" gives the name
// B and the value "1:2".
void appendHeaderItem(const std::string& item,
                      CFilesDbInfo::HttpHeaders& headers) {
  const std::string::size_type colon = item.find(kNameSeparator);
  if (colon == std::string::npos) return;
  std::string name = item.substr(0, colon);
  std::string value = item.substr(colon + 1);
  // Items with an empty name or value are dropped, just like those without ':'. Empty text
  // therefore yields no headers, and "X:" adds none either.
  if (name.empty() || value.empty()) return;
  headers.emplace_back(std::move(name), std::move(value));
}

}  // namespace

// Joins name:value items with ';'. The headers {A, "x;y"} and {B, "1:2"} become A:x\;y;B:1:2.
// Colons are written unescaped, which relies on names having none, as HTTP requires; in a value
// they do no harm.
std::string CFilesDbInfo::httpHeadersToDb(const HttpHeaders& headers) {
  std::string text;
  bool first = true;
  for (const auto& header : headers) {
    if (!first) text += kItemSeparator;
    first = false;
    appendEscaped(header.first, text);
    text += kNameSeparator;
    appendEscaped(header.second, text);
  }
  return text;
}

void CFilesDbInfo::httpHeadersFromDb(const std::string& text,
                                     HttpHeaders& headers) {
  // Unescapes while splitting; ":" is never escaped, so the first ":" of an
  // unescaped item is the first ":" of the stored one.
  std::string item;
  for (std::string::size_type i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == kEscape && i + 1 < text.size() &&
        (text[i + 1] == kEscape || text[i + 1] == kItemSeparator)) {
      // The increment skips the escaped character, so an escaped ';' joins the item instead of
      // ending it.
      item += text[++i];
    } else if (c == kItemSeparator) {
      appendHeaderItem(item, headers);
      item.clear();
    } else {
      item += c;
    }
  }
  // The last item has no ';' after it, so it is added here.
  appendHeaderItem(item, headers);
}

CFilesDbInfo::CFilesDbInfo(const Poco::Data::Session& session,
                           const DbStatementMutexPtr& statementMutex)
    : m_session(session), m_mtx(statementMutex) {
  // Runs in the constructor so that the table exists before other statements use it. An existing
  // table keeps its columns, and the row mapping above depends on their order.
  runStatement(m_mtx, "create", "FilesDictionary", [&] {
    m_session << "CREATE TABLE IF NOT EXISTS FilesDictionary (FileUid "
                 "VARCHAR(40) PRIMARY KEY, FileLocalUri VARCHAR, FileRemoteUri "
                 "VARCHAR, ParentGroupId INTEGER, UploadId VARCHAR, "
                 "HttpHeaders VARCHAR, Completed BOOLEAN)",
        now;
  });
}

DbInsertResult CFilesDbInfo::insert(const CUploadManager::FileDesc& desc,
                                    int groupId) {
  // The upload id and completed flag are not taken from desc; they keep FileInfo's initial values
  // until setUploadId() and setCompleted() write them.
  FileInfo info;
  info.fileUid = desc.uid;
  info.fileLocalUri = desc.fileUrl;
  info.fileRemoteUri = desc.uploadUrl;
  info.httpHeaders = desc.headers;
  info.parentGroupId = groupId;

  // Remains the answer if either statement fails, because the lambda is then left before result is
  // assigned.
  DbInsertResult result = DbInsertResult::kFailed;
  // Lookup and INSERT stay in one call so that both happen under a single hold of the statement
  // mutex.
  runStatement(m_mtx, "insert into", "FilesDictionary", [&] {
    // The uid is the only key: a row of another group must not be taken
    // over, or that group's later updates and removals would hit this file.
    std::vector<Poco::Int32> owners;
    m_session << "SELECT ParentGroupId FROM FilesDictionary WHERE FileUid=:fu",
        into(owners), use(info.fileUid), now;
    if (!owners.empty()) {
      if (owners.front() == groupId) {
        // A repeat for the same group is not an error, but the stored row keeps its old URLs and
        // headers even if desc has new ones.
        result = DbInsertResult::kAlreadyStored;
        return;
      }
      BV_LOG_ERROR("Refusing to store file " << info.fileUid
                   << " for upload group " << groupId
                   << " in FilesDictionary table: it is stored for upload "
                      "group "
                   << owners.front());
      result = DbInsertResult::kUidInOtherGroup;
      return;
    }
    m_session << "INSERT INTO FilesDictionary VALUES(:fi, :flu, :fru, :pgi, "
                 ":ui, :hh, :co)",
        use(info), now;
    result = DbInsertResult::kInserted;
  });
  return result;
}

bool CFilesDbInfo::extractAll(std::vector<FileInfo>& files) {
  Poco::FastMutex::ScopedLock lock(*m_mtx);  // Statement mutex (innermost).
  // Rows are read into a local vector and then appended, so what the caller already has in files
  // is kept.
  std::vector<FileInfo> rows;
  const bool ok = runStatementLocked("select from", "FilesDictionary", [&] {
    m_session << "SELECT * FROM FilesDictionary", into(rows), now;
  });
  files.insert(files.end(), rows.begin(), rows.end());
  return ok;
}

void CFilesDbInfo::remove(const std::string& fileUid) {
  runStatement(m_mtx, "delete from", "FilesDictionary", [&] {
    std::string uid = fileUid;
    m_session << "DELETE FROM FilesDictionary WHERE FileUid=:fu", use(uid),
        now;
  });
}

void CFilesDbInfo::remove(const std::set<std::string>& fileUids) {
  // With nothing to delete, neither the mutex nor the database is touched.
  if (fileUids.empty()) return;
  runStatement(m_mtx, "delete from", "FilesDictionary", [&] {
    deleteRowsWithFileUids(m_session, "FilesDictionary", fileUids);
  });
}

void CFilesDbInfo::setUploadId(const std::string& fileUid,
                               const std::string& uploadId) {
  runStatement(m_mtx, "update", "FilesDictionary", [&] {
    std::string uid = fileUid;
    std::string id = uploadId;
    // The use() order follows the placeholders: the new id first, then the uid. A uid without a
    // row changes nothing, and the caller is not told.
    m_session << "UPDATE FilesDictionary SET UploadId=:ui WHERE FileUid=:fu",
        use(id), use(uid), now;
  });
}

void CFilesDbInfo::setCompleted(const std::string& fileUid, bool completed) {
  runStatement(m_mtx, "update", "FilesDictionary", [&] {
    std::string uid = fileUid;
    m_session << "UPDATE FilesDictionary SET Completed=:co WHERE FileUid=:fu",
        use(completed), use(uid), now;
  });
}

// Returns false both when the uid has no row and when the query fails, so false alone does not
// prove that the file is absent.
bool CFilesDbInfo::isFileWithIdInDb(const std::string& fileUid) {
  bool inDb = false;
  runStatement(m_mtx, "select", "FilesDictionary", [&] {
    std::string uid = fileUid;
    std::vector<Poco::Int32> found;
    // Selects a constant because only the existence of a row matters; found gets one entry if the
    // uid is stored and stays empty otherwise.
    m_session << "SELECT 1 FROM FilesDictionary WHERE FileUid=:fu",
        into(found), use(uid), now;
    inDb = !found.empty();
  });
  return inDb;
}

}  // namespace bv_transfers
