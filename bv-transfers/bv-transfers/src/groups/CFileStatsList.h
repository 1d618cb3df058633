#ifndef BV_TRANSFERS_GROUPS_CFILE_STATS_LIST_H_
#define BV_TRANSFERS_GROUPS_CFILE_STATS_LIST_H_

#include <cstdint>
#include <list>
#include <string>
#include <utility>

#include <Poco/SharedPtr.h>

#include "bv-transfers/CDownloadManager.h"
#include "bv-transfers/CTransferManagerBase.h"
#include "bv-transfers/CUploadManager.h"

namespace bv_transfers {

// The key of an entry: the id that the description carries.
inline const std::string& fileStatsKey(const CUploadManager::FileDesc& desc) { return desc.uid; }
inline const std::string& fileStatsKey(const CDownloadManager::FileDownloadDetails& desc) {
  return desc.fileId;
}

// One file of a group as the group keeps it.
template <class FilePtr, class FileStatus, class Desc>
struct FileStatsTemplate {
  FileStatsTemplate(const Desc& d, uint64_t size)
      : bytesTransferred(0),
        bytesTotal(size),
        status(static_cast<FileStatus>(0)),
        desc(d),
        pending(true),
        valid(true),
        reinitialize(false) {}

  FilePtr file;  // May stay null (not made, or re-added after a failure).
  uint64_t bytesTransferred;
  uint64_t bytesTotal;
  FileStatus status;  // As the group last recorded it.
  Desc desc;
  bool pending;  // Queued, not yet started by the engine.
  bool valid;    // Still counts for the group.
  // Dropped after an unrecoverable error while its channels are being
  // cancelled; re-added as an errored entry when the engine hands it back.
  bool reinitialize;
};

// A group's files in the order they were added, keyed by file id. Ids are
// not unique by construction: every lookup by id finds the first entry.
//
// No lock and no policy: the owning group calls everything with its mutex
// held and reads and writes the entries' fields directly.
//
// An entry is active when it is not pending, is valid and has a file; it
// is transferring when it is active and its status is 0.
template <class File, class FileStatus, class Manager, class Desc>
class CFileStatsList {
 public:
  typedef Poco::SharedPtr<File> FilePtr;
  typedef FileStatsTemplate<FilePtr, FileStatus, Desc> Entry;
  typedef std::list<std::pair<std::string, Entry>> Entries;
  typedef typename Entries::iterator iterator;
  typedef std::list<FilePtr> FileList;

  CFileStatsList() : cachedTotal(0) {}

  void AddPending(const Desc& desc, uint64_t size) {
    m_entries.push_back(std::make_pair(fileStatsKey(desc), Entry(desc, size)));
    cachedTotal = 0;
  }
  // With a duplicate id the file lands on the first entry of that id.
  void AddPending(const Desc& desc, uint64_t size, const FilePtr& file) {
    AddPending(desc, size);
    iterator it = FindByFileId(fileStatsKey(desc));
    if (it != end() && it->second.file.get() != file.get()) it->second.file = file;
  }

  iterator FindByFileId(const std::string& id) {
    for (iterator it = begin(); it != end(); ++it)
      if (it->first == id) return it;
    return end();
  }
  iterator FindByFilePtr(const File* file) {
    for (iterator it = begin(); it != end(); ++it)
      if (it->second.file.get() == file) return it;
    return end();
  }
  iterator FindPending() {
    for (iterator it = begin(); it != end(); ++it)
      if (it->second.pending) return it;
    return end();
  }
  bool isAnyPendingInList() { return FindPending() != end(); }
  bool isAnyInvalid() {
    for (iterator it = begin(); it != end(); ++it)
      if (!it->second.valid) return true;
    return false;
  }
  FilePtr GetFileWithId(const std::string& id) {
    iterator it = FindByFileId(id);
    return it == end() ? FilePtr() : it->second.file;
  }
  // The entry stays pending: the caller clears the mark.
  void GetFirstPending(Desc& desc, FilePtr& file) {
    iterator it = FindPending();
    if (it == end()) return;
    desc = it->second.desc;
    file = it->second.file;
  }
  void SetTransfering(const std::string& id, const FilePtr& file) {
    iterator it = FindByFileId(id);
    if (it == end()) return;
    it->second.status = static_cast<FileStatus>(0);
    it->second.pending = false;
    it->second.file = file;
  }
  void Remove(const std::string& id) {
    iterator it = FindByFileId(id);
    if (it != end()) m_entries.erase(it);
    cachedTotal = 0;
  }
  // Leaves cachedTotal as it is.
  void RemoveAllPending() {
    for (iterator it = FindPending(); it != end(); it = FindPending()) m_entries.erase(it);
  }

  // The collectors append to out.
  void GetAllFilePtrs(FileList& out) {
    for (iterator it = begin(); it != end(); ++it)
      if (!it->second.file.isNull()) out.push_back(it->second.file);
  }
  void GetListOfActiveFilePtrs(FileList& out) {
    for (iterator it = begin(); it != end(); ++it)
      if (isActive(it->second)) out.push_back(it->second.file);
  }
  void GetListOfActiveTransferingFilePtrs(FileList& out) {
    for (iterator it = begin(); it != end(); ++it)
      if (isActive(it->second) && it->second.status == 0) out.push_back(it->second.file);
  }

  static bool isActive(const Entry& e) { return !e.pending && e.valid && !e.file.isNull(); }

  iterator begin() { return m_entries.begin(); }
  iterator end() { return m_entries.end(); }
  bool empty() const { return m_entries.empty(); }
  size_t size() const { return m_entries.size(); }

  // Sum of the entries' bytesTotal as the group last computed it; 0 means
  // not computed (AddPending and Remove reset it).
  uint64_t cachedTotal;

 private:
  Entries m_entries;
};

class IUploadFile;
class CDownloadFile;

typedef CFileStatsList<IUploadFile, CTransferManagerBase::FileStatus, CUploadManager,
                       CUploadManager::FileDesc>
    CUploadFileStatsList;
typedef CFileStatsList<CDownloadFile, CTransferManagerBase::FileStatus, CDownloadManager,
                       CDownloadManager::FileDownloadDetails>
    CDownloadFileStatsList;

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_GROUPS_CFILE_STATS_LIST_H_
