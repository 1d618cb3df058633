#include "files/CDownloadFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <set>

#include <Poco/Delegate.h>
#include <Poco/File.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Path.h>
#include <Poco/String.h>
#include <Poco/Timestamp.h>
#include <Poco/URI.h>

#include "bv-transfers/CBvTransfersGlobalConfig.h"
#include "bv-transfers/CSingleton.h"
#include "buffers/CBufferManagerFactory.h"
#include "bvt-core/string_convert.h"
#include "channels/CDownloadChannel.h"
#include "db/CDatabase.h"
#include "db/CDatabaseDumpAnalyzer.h"
#include "db/CDownloadFilesDbInfo.h"
#include "groups/CDownloadGroup.h"
#include "log/LogLine.h"
#include "net/CCurlCachedHandle.h"
#include "net/CPocoHttpSetupHelper.h"
#include "net/curl_helper.h"
#include "porting/IFileAttributesModifier.h"
#include "porting/IOSResource.h"
#include "utils/CFileUrlResolver.h"
#include "utils/os_safe_filenames.h"

namespace bv_transfers {

const unsigned CDownloadFile::kMaxParts;
const uint64_t CDownloadFile::kDefaultPartSize;

namespace {

typedef CTransferManagerBase TMB;

std::string narrow(const std::wstring& text) {
  std::string out;
  string_convert::WStringToString(text, out);
  return out;
}

uint64_t nowMs() {
  return static_cast<uint64_t>(Poco::Timestamp().epochMicroseconds() / 1000);
}

// Ids and the token go into the REST URL as one path segment or one query
// value each, whatever they hold.
std::string encodeComponent(const std::string& text) {
  std::string out;
  Poco::URI::encode(text, "/?#[]@!$&'()*+,;=:%", out);
  return out;
}

// Lexical form of an absolute path: one '/' between components, no "."
// components, each ".." removing the one before. Two texts naming the same
// entry this way get the same form (links are not followed).
std::string lexicalPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t begin = 0;
  while (begin <= path.size()) {
    size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    const std::string c = path.substr(begin, end - begin);
    if (c == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!c.empty() && c != ".") {
      parts.push_back(c);
    }
    begin = end + 1;
  }
  std::string out;
  for (const std::string& c : parts) out += "/" + c;
  return out;
}

// Local paths (final and temporary) that a download file of this process
// writes. Two files writing one path would delete and recreate each other's
// temporary file and both report completion. Leaf lock: taken under a
// file's m_mtx, takes nothing else.
class LocalPathClaims {
 public:
  // Claims both paths, or neither when either is already claimed.
  bool claim(const std::string& a, const std::string& b) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_paths.count(a) || m_paths.count(b)) return false;
    m_paths.insert(a);
    m_paths.insert(b);
    return true;
  }
  void release(const std::string& a, const std::string& b) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_paths.erase(a);
    m_paths.erase(b);
  }

 private:
  std::mutex m_mutex;
  std::set<std::string> m_paths;  // GUARDED_BY(m_mutex)
};

// Never destroyed: a file released during the process's exit still finds it.
LocalPathClaims& localPathClaims() {
  static LocalPathClaims* claims = new LocalPathClaims;
  return *claims;
}

bool hasControlChar(const std::wstring& text) {
  for (wchar_t c : text) {
    if ((c >= 0 && c < 0x20) || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

CDownloadFile::CDownloadFile()
    : m_parentGroup(nullptr),
      m_groupId(-1),
      m_initialUrlRefused(false),
      m_prepareRequired(true),
      m_bytesTransferred(0),
      m_completedChannels(0),
      m_cancelled(false),
      m_finished(false),
      m_pathsClaimed(false),
      m_folderResource(nullptr) {
  m_fileDetails.size = 0;
  m_fileDetails.modified = 0;
  m_fileDetails.expires = 0;
}

CDownloadFile::~CDownloadFile() {
  uninitialize();
  // The channels go first, while everything a late channel call could
  // touch still stands; a channel the engine no longer holds joins here.
  m_channels.clear();
  if (m_folderResource) {
    m_folderResource->release();
    delete m_folderResource;
  }
}

void CDownloadFile::getUid(std::string& uid) { uid = m_fileDetails.fileId; }

void CDownloadFile::getBucketUid(std::string& bucketUid) { bucketUid = m_bucketId; }

int CDownloadFile::getGroupId() { return m_groupId; }

void CDownloadFile::getChannelsToTransfer(ChannelList& channels) {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  m_channels.getAllWithState(channels, ITransferChannel::kTransferring);
}

void CDownloadFile::getChannelVector(ChannelList& channels) {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  m_channels.getAll(channels);
}

CDownloadGroup* CDownloadFile::getParentGroup() {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  return m_parentGroup;
}

void CDownloadFile::getOriginalFileDesc(CDownloadManager::FileDownloadDetails& out) {
  out = m_fileDetails;
}

std::wstring CDownloadFile::getFinalPath() { return m_finalPath; }

std::wstring CDownloadFile::getTempFilePath() { return m_tempFilePath; }

uint64_t CDownloadFile::getDownloadFileSize() { return m_fileDetails.size; }

bool CDownloadFile::isPrepareForUploadRequired() { return m_prepareRequired; }

// --- Initialisation ---

bool CDownloadFile::makeBufferManager(uint64_t bufferSize) {
  ITransferBufferManager* manager = CBufferManagerFactory::createBufferManager(bufferSize);
  if (!manager) {
    BV_BLOG_ERROR(m_logger, "Failed to create buffer manager");
    return false;
  }
  m_bufferManager = manager;
  return true;
}

bool CDownloadFile::generateActualFilePath(const std::wstring& folderUrl) {
  std::wstring url = folderUrl;
  std::wstring folder;
  IOSResource* resource = nullptr;
  CFileUrlResolver::resolve(url, folder, &resource);
  if (resource) {
    if (m_folderResource) {
      m_folderResource->release();
      delete m_folderResource;
    }
    m_folderResource = resource;
  }
  if (folder.empty()) {
    BV_BLOG_ERROR(m_logger, "Download folder of a file with id " << m_fileDetails.fileId
                                                                 << " cannot be resolved");
    return false;
  }
  if (folder[0] != L'/') {
    std::wstring current;
    string_convert::StringToWstring(Poco::Path::current(), current);
    folder = current + folder;
  }
  // The path comes from the server: it is made safe and must name
  // something inside the folder. A control character is refused rather
  // than replaced: NUL would cut the path at the system call (naming a
  // sibling, or the folder itself), and the others name no file a user
  // would expect.
  if (hasControlChar(m_fileDetails.path)) {
    BV_BLOG_ERROR(m_logger, "Path of a file with id " << m_fileDetails.fileId
                                                      << " holds a control character; refused");
    return false;
  }
  std::wstring relative = m_fileDetails.path;
  os_safe_filenames::replaceUnsafeCharsInPath(relative);
  std::wstring joined;
  if (relative.empty() || relative.back() == L'/' ||
      !os_safe_filenames::joinPathInsideFolder(folder, relative, joined)) {
    BV_BLOG_ERROR(m_logger, "Path of a file with id " << m_fileDetails.fileId
                                                      << " names no file inside the download folder: "
                                                      << narrow(m_fileDetails.path));
    return false;
  }
  m_finalPath = joined;
  BV_BLOG_INFO(m_logger, "Download path of a file with id " << m_fileDetails.fileId << " is "
                                                            << narrow(m_finalPath));
  return true;
}

bool CDownloadFile::claimLocalPaths() {
  if (m_pathsClaimed) return true;
  if (!localPathClaims().claim(lexicalPath(narrow(m_finalPath)),
                               lexicalPath(narrow(m_tempFilePath)))) {
    BV_BLOG_ERROR(m_logger, "Another download file of this process already writes "
                                << narrow(m_finalPath) << " or its temporary file; file with id "
                                << m_fileDetails.fileId << " is not downloaded");
    return false;
  }
  m_pathsClaimed = true;
  return true;
}

void CDownloadFile::releaseLocalPaths() {
  if (!m_pathsClaimed) return;
  localPathClaims().release(lexicalPath(narrow(m_finalPath)), lexicalPath(narrow(m_tempFilePath)));
  m_pathsClaimed = false;
}

void CDownloadFile::generateTmpFilePath() {
  m_tempFilePath = m_finalPath + L".dl";
  BV_BLOG_INFO(m_logger, "Temporary file name: " << narrow(m_tempFilePath));
}

void CDownloadFile::generateDownloadUrl(const std::string& bucketId, const std::string& token) {
  CBvTransfersGlobalConfig* config = CBvTransfersGlobalConfig::getInstance();
  if (!config) return;
  const std::string withoutToken = config->getRestEndPointUrl() + "/api/v2/bucket/" +
                                   encodeComponent(bucketId) + "/file/" +
                                   encodeComponent(m_fileDetails.fileId) +
                                   "/download?action=DOWNLOAD&token=";
  m_downloadRequestUrl = withoutToken + encodeComponent(token);
  BV_BLOG_INFO(m_logger, "Url for REST request in order to obtain a real URL is " << withoutToken);
}

dt_error CDownloadFile::basicInit(const std::string& bucketId, const std::string& token,
                                  const std::wstring& folderUrl,
                                  const CDownloadManager::FileDownloadDetails& details,
                                  CDownloadGroup* group, const std::wstring& tmpFilePath) {
  // The tables are taken here rather than at construction, so that a file
  // that is never initialised (a test's stand-in) opens no database.
  if (m_filesTable.isNull()) {
    if (CDatabase* db = CDatabase::getInstance()) {
      m_filesTable = db->getDownloadFilesInfo();
      m_channelsTable = db->getDownloadChannelsInfo();
    }
  }
  m_fileDetails = details;
  m_parentGroup = group;
  m_bucketId = bucketId;
  m_groupId = group ? group->getId() : -1;
  m_logger.configure(m_bucketId, static_cast<uint32_t>(m_groupId), m_fileDetails.fileId,
                     CBucketSpecificLogger::kNoChannel);
  if (m_finalPath.empty() && !generateActualFilePath(folderUrl)) return DT_INVALID_REQUEST;
  generateDownloadUrl(bucketId, token);
  // A stored temporary path is taken only when it is this file's own.
  if (!tmpFilePath.empty() && tmpFilePath == m_finalPath + L".dl")
    m_tempFilePath = tmpFilePath;
  else
    generateTmpFilePath();
  if (!claimLocalPaths()) return DT_LOCAL_FILE_ERROR;
  m_tracker.Start(m_fileDetails.size);
  m_prepareRequired = true;
  return DT_SUCCESS;
}

Poco::SharedPtr<ITransferChannel> CDownloadFile::createChannel(uint64_t offset, uint64_t size,
                                                               unsigned index, bool isNew,
                                                               ITransferChannel::State state) {
  CDownloadChannel* raw = new (std::nothrow)
      CDownloadChannel(m_tempFilePath, offset, size, this, index, m_bufferManager, isNew);
  if (!raw) return Poco::SharedPtr<ITransferChannel>();
  Poco::SharedPtr<ITransferChannel> channel(raw);
  m_channels.add(channel, state);
  m_unsubscribed.push_back(channel);
  return channel;
}

void CDownloadFile::subscribeNewChannels() {
  ChannelList channels;
  {
    Poco::FastMutex::ScopedLock lock(m_mtx);
    channels.swap(m_unsubscribed);
  }
  for (Poco::SharedPtr<ITransferChannel> c : channels) {
    c->progressEvent += Poco::delegate(this, &CDownloadFile::onProgress);
    c->stateEvent += Poco::delegate(this, &CDownloadFile::onChannelStateChanged);
  }
}

void CDownloadFile::createRanges(uint64_t partSize) {
  const uint64_t size = m_fileDetails.size;
  if (partSize == 0) partSize = kDefaultPartSize;
  uint64_t parts = size / partSize;
  if (parts == 0 || size % partSize != 0) ++parts;
  if (parts > kMaxParts) {
    partSize = size / kMaxParts + (size % kMaxParts != 0 ? 1 : 0);
    parts = kMaxParts;
  }
  BV_BLOG_INFO(m_logger, "initialize" << " File is divided into " << parts << " parts.");
  BV_BLOG_INFO(m_logger, "initialize" << " Part size: " << partSize);
  // Ranges end at the file's end: with the enlarged part size fewer than
  // kMaxParts may be needed. An empty file still gets one empty range.
  uint64_t offset = 0;
  for (unsigned i = 0; i < parts && (offset < size || i == 0); ++i) {
    const uint64_t length = std::min(partSize, size - offset);
    createChannel(offset, length, i, true, ITransferChannel::kTransferring);
    offset += length;
  }
}

dt_error CDownloadFile::initialize(const std::string& bucketId, const std::string& token,
                                   const std::wstring& folderUrl,
                                   const CDownloadManager::FileDownloadDetails& details,
                                   CDownloadGroup* group, uint64_t partSize,
                                   uint64_t bufferSize) {
  {
    Poco::FastMutex::ScopedLock lock(m_mtx);
    if (!makeBufferManager(bufferSize)) return DT_FAILURE;
    const dt_error r = basicInit(bucketId, token, folderUrl, details, group, std::wstring());
    if (r != DT_SUCCESS) return r;
    // The file's row first: a uid that another group holds is refused
    // there, before any channel row of it is written.
    if (m_filesTable &&
        m_filesTable->insert(m_fileDetails, m_groupId, m_tempFilePath) ==
            DbInsertResult::kUidInOtherGroup) {
      BV_BLOG_ERROR(m_logger, "File with id " << m_fileDetails.fileId
                                              << " belongs to another group; not added");
      return DT_UID_IN_OTHER_GROUP;
    }
    createRanges(partSize);
  }
  subscribeNewChannels();
  return DT_SUCCESS;
}

dt_error CDownloadFile::initFromDb(const std::string& bucketId, const std::string& token,
                                   const std::wstring& folderUrl,
                                   const std::wstring& tmpFilePath, CDownloadGroup* group,
                                   const CDownloadManager::FileDownloadDetails& details,
                                   uint64_t bufferSize) {
  {
    Poco::FastMutex::ScopedLock lock(m_mtx);
    m_fileDetails = details;
    m_parentGroup = group;
    if (!makeBufferManager(bufferSize)) return DT_FAILURE;
    const dt_error r = basicInit(bucketId, token, folderUrl, details, group, tmpFilePath);
    if (r != DT_SUCCESS) return r;
    std::vector<CDownloadChannelsDbInfo::ChannelInfo> rows;
    if (CDatabaseDumpAnalyzer* analyzer = CSingleton<CDatabaseDumpAnalyzer>::getInstance())
      analyzer->getChannelsForDownloadFile(m_fileDetails.fileId, rows);
    BV_BLOG_INFO(m_logger, "Extracted from DB " << rows.size()
                                                << " download channels for file with id "
                                                << m_fileDetails.fileId);
    std::sort(rows.begin(), rows.end(),
              [](const CDownloadChannelsDbInfo::ChannelInfo& a,
                 const CDownloadChannelsDbInfo::ChannelInfo& b) { return a.offset < b.offset; });
    if (rows.empty()) {
      // Nothing says which bytes arrived: the file is split again.
      BV_BLOG_WARNING(m_logger, "No stored ranges; downloading the whole file again.");
      createRanges(kDefaultPartSize);
    } else if (!rangesTileFile(rows)) {
      // A missing row (a failed insert) would leave a hole that no channel
      // fetches and that passes the size check zero-filled.
      BV_BLOG_WARNING(m_logger, "Stored ranges do not cover the file exactly; downloading the "
                                "whole file again.");
      if (m_channelsTable) m_channelsTable->remove(m_fileDetails.fileId);
      createRanges(kDefaultPartSize);
    } else {
      restoreRanges(rows);
    }
    m_prepareRequired = true;
  }
  subscribeNewChannels();
  return DT_SUCCESS;
}

bool CDownloadFile::rangesTileFile(
    const std::vector<CDownloadChannelsDbInfo::ChannelInfo>& sortedRows) const {
  const uint64_t size = m_fileDetails.size;
  // An empty file has one empty range.
  if (size == 0)
    return sortedRows.size() == 1 && sortedRows[0].offset == 0 &&
           sortedRows[0].bytesToTransfer == 0;
  uint64_t next = 0;
  for (const CDownloadChannelsDbInfo::ChannelInfo& row : sortedRows) {
    if (row.offset != next || row.bytesToTransfer == 0 || row.bytesToTransfer > size - next)
      return false;
    next += row.bytesToTransfer;
  }
  return next == size;
}

void CDownloadFile::restoreRanges(const std::vector<CDownloadChannelsDbInfo::ChannelInfo>& rows) {
  // A range recorded as completed is trusted only when the temporary file
  // holds it: a missing or short file means its bytes never reached the
  // disk (or were removed), and a zero-filled hole must not pass the size
  // check.
  bool tmpExists = false;
  uint64_t tmpSize = 0;
  try {
    Poco::File tmp(narrow(m_tempFilePath));
    if (tmp.exists() && tmp.isFile()) {
      tmpExists = true;
      tmpSize = tmp.getSize();
    }
  } catch (const std::exception& e) {
    BV_BLOG_WARNING(m_logger, "Unable to read the size of the temporary file: " << e.what());
  }
  unsigned index = 0;
  for (const CDownloadChannelsDbInfo::ChannelInfo& row : rows) {
    bool completed = row.state == ITransferChannel::kCompleted;
    if (completed && (!tmpExists || tmpSize < row.offset + row.bytesToTransfer)) {
      BV_BLOG_WARNING(m_logger, "Range at offset " << row.offset << " of " << row.bytesToTransfer
                                                   << " bytes is recorded as completed, but the "
                                                      "temporary file does not hold it. "
                                                      "Downloading it again.");
      completed = false;
      if (m_channelsTable)
        m_channelsTable->modifyState(m_fileDetails.fileId, row.offset,
                                     ITransferChannel::kTransferring);
    }
    Poco::SharedPtr<ITransferChannel> channel =
        createChannel(row.offset, row.bytesToTransfer, index++, false,
                      completed ? ITransferChannel::kCompleted : ITransferChannel::kTransferring);
    if (channel.isNull() || !completed) continue;
    ++m_completedChannels;
    m_tracker.AddData(static_cast<int64_t>(row.bytesToTransfer));
    m_bytesTransferred += row.bytesToTransfer;
  }
  if (m_completedChannels == m_channels.size()) {
    BV_BLOG_INFO(m_logger, "Download file: file with id " << m_fileDetails.fileId
                                                          << " that has been restored from DB is "
                                                             "completed!");
    m_finished = true;
  }
}

// --- Preparation ---

dt_error CDownloadFile::prepareForTransfer() {
  if (m_bufferManager && !m_bufferManager->isAllocated()) m_bufferManager->allocateMemoryPool();
  if (!m_prepareRequired) return DT_SUCCESS;
  // Without m_mtx: the group calls this with its own mutex held, and none
  // of the file's channels runs meanwhile (see the header).
  if (!checkIfDownloadRequired()) return DT_CANCELLED;
  // A file at the final path is kept: the finished temporary file replaces
  // it in one rename, so a failed download never loses the user's copy.
  if (allRangesCompleted()) {
    // Every range arrived before the file took its final name (the process
    // ended in between): there is no channel left to finish it.
    BV_BLOG_INFO(m_logger, "All ranges of the file have been downloaded, finishing it.");
    CTransferManagerBase::FileState state;
    getFileStateInternal(state);
    if (completeDownload(state)) {
      m_finished = true;
      if (m_bufferManager) m_bufferManager->deallocateMemoryPool();
      return state.status == TMB::FILE_STATUS_COMPLETED ? DT_CANCELLED : DT_LOCAL_FILE_ERROR;
    }
    restartAllRanges();
  }
  m_tracker.Start(m_fileDetails.size);
  return createLocalFile();
}

bool CDownloadFile::checkIfDownloadRequired() {
  const std::string path = narrow(m_finalPath);
  try {
    Poco::File file(path);
    if (!file.exists()) {
      BV_BLOG_INFO(m_logger, "File " << path
                                     << " does not exist on the file system. Download required.");
      return true;
    }
    const int64_t localSeconds = file.getLastModified().epochMicroseconds() / 1000000;
    const int64_t serverSeconds = static_cast<int64_t>(m_fileDetails.modified / 1000);
    if (localSeconds < serverSeconds) return true;
    // Only the same size makes it the same file: a different file of that
    // name is never reported as downloaded.
    if (!file.isFile() || file.getSize() != m_fileDetails.size) {
      BV_BLOG_INFO(m_logger, "File " << path
                                     << " exists on the file system, but its size differs from "
                                        "the one on server. Download required.");
      return true;
    }
    BV_BLOG_INFO(m_logger, "File exists on the file system and its last modificaion time is "
                           "greater or the same as the one on server");
    return false;
  } catch (const std::exception& e) {
    BV_BLOG_INFO(m_logger, "Exception caught trying to access attributes of a file "
                               << path << ". Exception: " << e.what());
    return true;
  }
}

dt_error CDownloadFile::createLocalFile() {
  const std::string path = narrow(m_tempFilePath);
  try {
    Poco::Path tmpPath(path);
    if (tmpPath.depth() >= 1) {
      Poco::File parent(tmpPath.parent());
      if (!parent.exists()) {
        BV_BLOG_INFO(m_logger, "Download path does not exist, creating subdirectories that are "
                               "missing. Path");
        parent.createDirectories();
      }
    }
    Poco::File tmp(path);
    if (tmp.exists() && m_bytesTransferred != 0) {
      // Restored ranges were checked against it (restoreRanges).
      (void)tmp.getSize();
      BV_BLOG_INFO(m_logger, "createLocalFile"
                                 << ": Temporary file exists but its size matches bytes "
                                    "downloaded!");
      return DT_SUCCESS;
    }
    if (tmp.exists()) tmp.remove();
    if (!tmp.createFile()) {
      BV_BLOG_ERROR(m_logger, "File creation failure");
      return DT_LOCAL_FILE_ERROR;
    }
    return DT_SUCCESS;
  } catch (const std::exception& e) {
    BV_BLOG_INFO(m_logger, "Exception caugth when trying to create file at location: " << path);
    BV_BLOG_INFO(m_logger, "Exception info: " << e.what());
    return DT_LOCAL_FILE_ERROR;
  }
}

bool CDownloadFile::allRangesCompleted() const {
  return m_completedChannels == m_channels.size();
}

void CDownloadFile::restartAllRanges() {
  BV_BLOG_WARNING(m_logger, "Downloading every range of the file again.");
  ChannelList all;
  m_channels.getAll(all);
  for (Poco::SharedPtr<ITransferChannel> c : all) {
    m_channels.setState(c.get(), ITransferChannel::kTransferring);
    if (m_channelsTable)
      m_channelsTable->modifyState(m_fileDetails.fileId, c->getOffset(),
                                   ITransferChannel::kTransferring);
  }
  m_tracker.DecreaseBytesTransfered(m_bytesTransferred);
  m_bytesTransferred = 0;
  m_completedChannels = 0;
  m_finished = false;
}

// --- Completion ---

bool CDownloadFile::completeDownload(CTransferManagerBase::FileState& state) {
  state.status = TMB::FILE_STATUS_COMPLETED;
  state.errorType = transfer_defs::FILE_ERROR_NONE;
  if (!verifyDownloadedFileSize()) {
    state.status = TMB::FILE_STATUS_ERRORED;
    return false;
  }
  // The modification time goes only onto the file just renamed: after a
  // failed rename the final path holds the user's own file.
  if (changeNameToOriginal()) {
    setLastModified();
  } else {
    state.status = TMB::FILE_STATUS_ERRORED;
    state.errorType = transfer_defs::FILE_ERROR_LOCAL_IO;
  }
  return true;
}

bool CDownloadFile::verifyDownloadedFileSize() {
  try {
    // A missing temporary file cannot take the final name, whatever its
    // expected size.
    Poco::File tmp(narrow(m_tempFilePath));
    return tmp.exists() && tmp.isFile() && tmp.getSize() == m_fileDetails.size;
  } catch (const std::exception&) {
    BV_LOG_ERROR("verifyDownloadedFileSize" << ": Error verifying downloaded file size!");
    return false;
  }
}

bool CDownloadFile::changeNameToOriginal() {
  const std::string from = narrow(m_tempFilePath);
  const std::string to = narrow(m_finalPath);
  try {
    // rename(2): an existing file at the final path is replaced atomically.
    Poco::File(from).renameTo(to);
  } catch (const std::exception& e) {
    BV_BLOG_ERROR(m_logger, "Exception when renaming file from " << from << " to " << to
                                                                 << "Exception: " << e.what());
    return false;
  }
  // The new name lives in the folder's entries: without this a crash of the
  // machine may bring back the old entry (or none).
  const std::string parent = Poco::Path(to).parent().toString();
  const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0)
    BV_BLOG_WARNING(m_logger, "Unable to flush the folder of " << to << " to the disk");
  if (fd >= 0) ::close(fd);
  return true;
}

void CDownloadFile::setLastModified() {
  std::unique_ptr<IFileAttributesModifier> modifier(IFileAttributesModifier::create());
  if (!modifier) {
    BV_BLOG_ERROR(m_logger, "Unable to create file attributes modifier!");
    return;
  }
  std::wstring path = m_finalPath;
  if (!modifier->OpenFile(path)) {
    BV_BLOG_ERROR(m_logger, "Unable to open file for attributes modification: ");
    return;
  }
  BV_BLOG_INFO(m_logger, "Setting modification time to " << m_fileDetails.modified);
  if (!modifier->SetModificationTime(m_fileDetails.modified)) {
    BV_BLOG_ERROR(m_logger, "Unable to set file modification time to: " << m_fileDetails.modified);
  }
  modifier->CloseFile();
}

// --- Channel events ---

void CDownloadFile::getFileStateInternal(CTransferManagerBase::FileState& out) {
  out.groupId = m_groupId;
  out.bucketId = m_bucketId;
  out.fileId = m_fileDetails.fileId;
  out.bytesTransferred = m_bytesTransferred;
  out.bytesTotal = m_fileDetails.size;
  out.bytesPerSecond = m_tracker.GetLastTransferSpeed();
  out.estimatedEta = m_tracker.GetEtaMs();
  out.errorType = transfer_defs::FILE_ERROR_NONE;
  out.percentTransferred =
      m_fileDetails.size == 0
          ? 100.0f
          : static_cast<float>(static_cast<double>(m_bytesTransferred) * 100.0 /
                               static_cast<double>(m_fileDetails.size));
  out.status = m_completedChannels == m_channels.size() ? TMB::FILE_STATUS_COMPLETED
                                                        : TMB::FILE_STATUS_TRANSFERRING;
}

void CDownloadFile::getFileState(CTransferManagerBase::FileState& out) {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  getFileStateInternal(out);
}

void CDownloadFile::report(CTransferManagerBase::FileState& state, long long delta,
                           bool unrecoverable) {
  if (!m_parentGroup) return;
  std::string id = m_fileDetails.fileId;
  m_parentGroup->onDownloadProgress(id, delta, state, unrecoverable);
}

void CDownloadFile::onProgress(const long long& delta) {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  if (m_finished) return;
  if (delta < 0 && static_cast<uint64_t>(-delta) > m_bytesTransferred)
    m_bytesTransferred = 0;
  else
    m_bytesTransferred += delta;
  m_tracker.AddData(delta);
  CTransferManagerBase::FileState state;
  getFileStateInternal(state);
  if (m_bufferManager) m_bufferManager->updateTransferSpeed(state.bytesPerSecond);
  report(state, delta, false);
}

void CDownloadFile::onChannelStateChanged(const void* sender,
                                          const ITransferChannel::StateEventData& data) {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  if (m_finished) return;
  CTransferManagerBase::FileState state;
  getFileStateInternal(state);
  state.errorType = data.error;
  switch (data.state) {
    case ITransferChannel::kFailed:
      state.status = TMB::FILE_STATUS_ERRORED;
      report(state, 0, false);
      if (m_bufferManager) m_bufferManager->deallocateMemoryPool();
      m_finished = true;
      break;
    case ITransferChannel::kCancelled:
      m_cancelled = true;
      break;
    case ITransferChannel::kCompleted: {
      // The sender is the channel as ITransferChannel*. A range counts once.
      const ITransferChannel* channel = static_cast<const ITransferChannel*>(sender);
      ITransferChannel::State recorded = ITransferChannel::kTransferring;
      if (!m_channels.getState(channel, recorded) || recorded == ITransferChannel::kCompleted)
        break;
      m_channels.setState(channel, ITransferChannel::kCompleted);
      ++m_completedChannels;
      BV_BLOG_INFO(m_logger, "One of the channels has successfully completed download!");
      if (m_completedChannels != m_channels.size()) break;
      getFileStateInternal(state);
      const bool sizeRight = completeDownload(state);
      report(state, 0, !sizeRight);
      m_finished = true;
      if (m_bufferManager) m_bufferManager->deallocateMemoryPool();
      break;
    }
    default:
      break;
  }
}

void CDownloadFile::resetErrorState() {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  m_finished = false;
}

// --- URL ---

bool CDownloadFile::isInitialDownloadUrlValid() const {
  return !m_initialUrlRefused && !m_fileDetails.url.empty() &&
         nowMs() <= m_fileDetails.expires;
}

dt_error CDownloadFile::refreshDownloadUrl(std::string& url, bool force) {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  if (force) {
    // The server refused the URL a channel had: neither the redirect target
    // nor the initial URL is offered again.
    m_redirectedUrl.clear();
    m_initialUrlRefused = true;
  } else if (isInitialDownloadUrlValid()) {
    url = m_fileDetails.url;
    return DT_SUCCESS;
  }
  if (!m_redirectedUrl.empty()) {
    url = m_redirectedUrl;
    return DT_SUCCESS;
  }
  const dt_error r = generateRealUrl();
  if (r == DT_SUCCESS)
    BV_BLOG_INFO(m_logger, "Obtained URL to a file: " << maskSecrets(m_redirectedUrl));
  else
    BV_BLOG_ERROR(m_logger, "Unable to obtain URL to a file.");
  url = m_redirectedUrl.empty() ? m_downloadRequestUrl : m_redirectedUrl;
  return r;
}

void CDownloadFile::setRedirectedFileUrl(const std::string& url) {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  m_redirectedUrl = url;
}

dt_error CDownloadFile::generateRealUrl() {
  const std::string& requestUrl = m_downloadRequestUrl;
  if (requestUrl.empty()) return DT_INVALID_REQUEST;
  try {
    CCurlCachedHandle handle = curl_helper::init(requestUrl);
    // Only the head is read: the connection carries no further exchange.
    handle.markInvalid();
    dt_error r = curl_helper::connect(handle, requestUrl, false);
    if (r != DT_SUCCESS) return r;
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET);
    r = curl_helper::sendRequest(handle, requestUrl, request, 0);
    if (r != DT_SUCCESS) return r;
    Poco::Net::HTTPResponse response;  // Stays 200 when the answer cannot be read.
    std::vector<char> bodyStart;
    try {
      curl_helper::receiveResponse(handle, response, bodyStart, 0);
    } catch (const std::exception& e) {
      BV_BLOG_WARNING(m_logger, "Unreadable answer to the download URL request: " << e.what());
    }
    const int status = static_cast<int>(response.getStatus());
    if (status == 302) {
      std::string location;
      try {
        if (response.has("Location")) location = response.get("Location");
      } catch (const std::exception& e) {
        BV_BLOG_INFO(m_logger, "Exception caught when trying to extract location header from "
                               "http response. Exception message: "
                                   << e.what());
      }
      if (location.empty()) {
        BV_BLOG_ERROR(m_logger, "Received http status "
                                    << status
                                    << ", but location header has not been identified in "
                                       "response.");
        return DT_REQUEST_REFUSED;
      }
      // Relative locations too; only HTTP(S) is downloaded from.
      const Poco::URI target(Poco::URI(requestUrl), location);
      const std::string scheme = Poco::toLower(target.getScheme());
      if (scheme != "http" && scheme != "https") {
        BV_BLOG_ERROR(m_logger, "Redirect to an unsupported scheme: " << scheme);
        return DT_REQUEST_REFUSED;
      }
      m_redirectedUrl = target.toString();
      BV_BLOG_INFO(m_logger, "Redirected to URL: " << maskSecrets(m_redirectedUrl));
      return DT_SUCCESS;
    }
    if (CPocoHttpSetupHelper::isSuccessfullHttpStatus(status)) {
      m_redirectedUrl = requestUrl;
      return DT_SUCCESS;
    }
    BV_BLOG_ERROR(m_logger, "Received unacceptable http status code: " << status);
    return DT_TRANSFER_ERROR;
  } catch (const std::exception& e) {
    BV_BLOG_ERROR(m_logger, "Exception caught when requesting the download URL: " << e.what());
    return DT_FAILURE;
  }
}

// --- Release ---

void CDownloadFile::uninitialize() {
  // Without m_mtx: removing a delegate waits for an event in flight, which
  // may be waiting for m_mtx.
  ChannelList channels;
  {
    Poco::FastMutex::ScopedLock lock(m_mtx);
    m_channels.getAll(channels);
    // No report reaches the group from here on (report checks it).
    m_parentGroup = nullptr;
  }
  for (Poco::SharedPtr<ITransferChannel> c : channels) {
    c->progressEvent -= Poco::delegate(this, &CDownloadFile::onProgress);
    c->stateEvent -= Poco::delegate(this, &CDownloadFile::onChannelStateChanged);
    c->setParent(nullptr);
  }
  bool cancelled = false;
  {
    Poco::FastMutex::ScopedLock lock(m_mtx);
    cancelled = m_cancelled;
  }
  if (cancelled && !m_tempFilePath.empty()) {
    try {
      Poco::File tmp(narrow(m_tempFilePath));
      if (tmp.exists()) {
        BV_BLOG_WARNING(m_logger,
                        "File object is being destroyed, but temporary file exists. Removing it...");
        tmp.remove();
      }
    } catch (const std::exception& e) {
      BV_BLOG_ERROR(m_logger, "Unable to remove the temporary file: " << e.what());
    }
  }
  // Last: another file may take the paths only once this one is done with
  // them.
  Poco::FastMutex::ScopedLock lock(m_mtx);
  releaseLocalPaths();
}

void CDownloadFile::removeFromDb() {
  if (m_fileDetails.fileId.empty()) return;
  if (m_channelsTable) m_channelsTable->remove(m_fileDetails.fileId);
  if (m_filesTable) m_filesTable->remove(m_fileDetails.fileId);
}

}  // namespace bv_transfers
