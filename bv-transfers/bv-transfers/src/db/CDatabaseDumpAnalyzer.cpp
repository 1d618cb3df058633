/*
 * Loads the stored transfer tables into memory, deletes rows whose parent row is gone and hands
 * out the remainder by group and by file. A load reads groups, files and channels, and only when
 * all three reads succeed does it drop files without a group, then channels without a file, from
 * the vectors and the tables alike. The query methods filter the loaded vectors, so they give
 * results only between a load and its unload. Uploads and downloads keep separate vectors but
 * share the same templates, which rely on both sets of row types using the field names groupId,
 * parentGroupId and fileUid.
 */
#include "db/CDatabaseDumpAnalyzer.h"

#include <algorithm>

#include <Poco/Exception.h>

#include "bv-transfers/CSingletonImpl.h"
#include "db/CDatabase.h"
#include "log/LogLine.h"

BV_INSTANTIATE_SINGLETON(bv_transfers::CDatabaseDumpAnalyzer);

namespace bv_transfers {

namespace {

// Texts that differ between the two directions.
struct DirectionTexts {
  const char* noData;
  const char* starting;
  // Printed right after a count, hence the leading space in its text; the same holds for
  // zombieChannels.
  const char* filesToRemove;
  const char* allFilesValid;
  const char* zombieChannels;
  const char* noZombieChannels;
};

// Filled by position: as all fields are const char*, two swapped texts would still compile. The
// first two literals have no comma between them because they form one text.
const DirectionTexts kUploadTexts = {
    "There are no upload files and upload parts in DB, skipping data "
    "validation...",
    "Starting upload data validation",
    " upload files should be removed from DB",
    "All upload files in DB are valid",
    " zombie file ids extracted from upload channels DB table. Removing...",
    "No zombie upload channels found"};

const DirectionTexts kDownloadTexts = {
    "There are no download files and download channels in DB, skipping data "
    "validation...",
    "Starting download data validation",
    " download files should be removed from DB",
    "All download files in DB are valid",
    " zombie file ids extracted from download channels DB table. Removing...",
    "No zombie download channels found"};

// Matches a group by its own id; the templated call operator serves both group types.
class CGroupFindFunctor {
 public:
  explicit CGroupFindFunctor(int groupId) : m_groupId(groupId) {}
  template <class Group>
  bool operator()(const Group& group) const {
    return group.groupId == m_groupId;
  }

 private:
  int m_groupId;
};

// Holds a reference to the uid, so the string must outlive the functor. Here it lives for one
// search over the files, while the channel that owns the uid stays put.
class CUploadFileIdFindFunctor {
 public:
  explicit CUploadFileIdFindFunctor(const std::string& uid) : m_uid(uid) {}
  bool operator()(const CFilesDbInfo::FileInfo& file) const {
    return file.fileUid == m_uid;
  }

 private:
  const std::string& m_uid;
};

class CDownloadFileIdFindFunctor {
 public:
  explicit CDownloadFileIdFindFunctor(const std::string& uid) : m_uid(uid) {}
  bool operator()(const CDownloadFilesDbInfo::FileInfo& file) const {
    return file.fileUid == m_uid;
  }

 private:
  const std::string& m_uid;
};

// Matches on the parent's id, so one group id can select many files.
class CFileFindFunctor {
 public:
  explicit CFileFindFunctor(int groupId) : m_groupId(groupId) {}
  template <class File>
  bool operator()(const File& file) const {
    return file.parentGroupId == m_groupId;
  }

 private:
  int m_groupId;
};

// Keeps only a reference to the uid. When used with remove_if, that string must not belong to an
// element of the vector being compacted, since elements are moved during the pass.
class CChannelFindFunctor {
 public:
  explicit CChannelFindFunctor(const std::string& uid) : m_uid(uid) {}
  template <class Channel>
  bool operator()(const Channel& channel) const {
    return channel.fileUid == m_uid;
  }

 private:
  const std::string& m_uid;
};

// Maps a file row type to the functor that finds it by uid. The general template has no
// definition, so using another file type fails to compile until a specialization is added.
template <class IdFind>
struct FileIdFind;
template <>
struct FileIdFind<CFilesDbInfo::FileInfo> {
  using Functor = CUploadFileIdFindFunctor;
};
template <>
struct FileIdFind<CDownloadFilesDbInfo::FileInfo> {
  using Functor = CDownloadFileIdFindFunctor;
};

// Removes, in order, every file whose group is not loaded; their uids go to
// zombies.
template <class Group, class File>
void extractZombieFilesFromVector(const std::vector<Group>& groups,
                                  std::vector<File>& files,
                                  std::set<std::string>& zombies) {
  // Compacts in place: keep marks the slot for the next surviving file. With group 1 loaded and
  // files whose parents are 1, 7, 1, the second is skipped, the third moves into slot 1 and the
  // final erase cuts slot 2.
  auto keep = files.begin();
  for (auto it = files.begin(); it != files.end(); ++it) {
    // With no groups at all none_of is true for every file, so all of them count as zombies; this
    // is why a failed group read must not get this far.
    if (std::none_of(groups.begin(), groups.end(),
                     CGroupFindFunctor(it->parentGroupId))) {
      BV_LOG_WARNING("Found zombie file in DB. File id: "
                     << it->fileUid << ". It belong to group "
                     << it->parentGroupId << " which does not exist");
      zombies.insert(it->fileUid);
      continue;
    }
    // Until the first zombie both iterators are equal, and moving an element onto itself could
    // lose its contents.
    if (keep != it) *keep = std::move(*it);
    ++keep;
  }
  files.erase(keep, files.end());
}

// Removes, in order, every channel whose file is not loaded; their uids go
// to zombies.
template <class File, class Channel>
void extractZombieChannelsFromVector(const std::vector<File>& files,
                                     std::vector<Channel>& channels,
                                     std::set<std::string>& zombies) {
  using Find = typename FileIdFind<File>::Functor;
  // Same in-place compaction as for files, with the surviving files as the parents to look for.
  auto keep = channels.begin();
  for (auto it = channels.begin(); it != channels.end(); ++it) {
    if (std::none_of(files.begin(), files.end(), Find(it->fileUid))) {
      BV_LOG_WARNING("Found zombie channel in DB. File id: " << it->fileUid);
      // A set, so a file with three orphaned channels adds one uid; the count logged later is of
      // files, not channels.
      zombies.insert(it->fileUid);
      continue;
    }
    if (keep != it) *keep = std::move(*it);
    ++keep;
  }
  channels.erase(keep, channels.end());
}

template <class Channel>
void removeChannelsForFile(const std::string& fileUid,
                           std::vector<Channel>& channels) {
  // remove_if only shifts the channels to keep towards the front; erase then drops the leftover
  // tail.
  channels.erase(std::remove_if(channels.begin(), channels.end(),
                                CChannelFindFunctor(fileUid)),
                 channels.end());
}

template <class Group, class File, class FilesTable, class ChannelsTable,
          class Channel>
void validateDbData(const DirectionTexts& texts,
                    const std::vector<Group>& groups, std::vector<File>& files,
                    std::vector<Channel>& channels,
                    Poco::SharedPtr<FilesTable> filesTable,
                    Poco::SharedPtr<ChannelsTable> channelsTable) {
  // Groups alone do not matter here, and a group without files is left as it is. Channels without
  // any files still go through validation, because they are all zombies.
  if (files.empty() && channels.empty()) {
    BV_LOG_INFO(texts.noData);
    return;
  }
  BV_LOG_INFO(texts.starting);

  std::set<std::string> zombieFiles;
  extractZombieFilesFromVector(groups, files, zombieFiles);
  if (!zombieFiles.empty()) {
    BV_LOG_INFO(zombieFiles.size() << texts.filesToRemove);
    // Takes the channels of removed files out of memory first, so the second pass does not report
    // them again. If file "f" has no group and two channels, both go here and their rows go with
    // the table removal below.
    for (const std::string& uid : zombieFiles) {
      removeChannelsForFile(uid, channels);
    }
    filesTable->remove(zombieFiles);
    channelsTable->remove(zombieFiles);
  } else {
    BV_LOG_INFO(texts.allFilesValid);
  }

  std::set<std::string> zombieChannels;
  // Runs after the file pass, so what it finds are channels whose uid had no file row to begin
  // with.
  extractZombieChannelsFromVector(files, channels, zombieChannels);
  if (!zombieChannels.empty()) {
    BV_LOG_WARNING(zombieChannels.size() << texts.zombieChannels);
    channelsTable->remove(zombieChannels);
  } else {
    BV_LOG_INFO(texts.noZombieChannels);
  }
}

template <class File>
void getFilesForGroup(int groupId, const std::vector<File>& files,
                      std::vector<File>& out) {
  // Replaces whatever the caller had in out; a group without files leaves it empty. Matches are
  // copies in load order.
  out.clear();
  std::copy_if(files.begin(), files.end(), std::back_inserter(out),
               CFileFindFunctor(groupId));
}

template <class Channel>
void getChannelsForFile(const std::string& fileUid,
                        const std::vector<Channel>& channels,
                        std::vector<Channel>& out) {
  // Cleared before the comparison, so fileUid must not refer to a string inside out.
  out.clear();
  std::copy_if(channels.begin(), channels.end(), std::back_inserter(out),
               CChannelFindFunctor(fileUid));
}

}  // namespace

// The first getInstance() call opens the database, so constructing the analyzer may do so.
CDatabaseDumpAnalyzer::CDatabaseDumpAnalyzer()
    : m_database(CDatabase::getInstance()) {}

// A missing database does not stop construction; it surfaces here as an exception when a load is
// attempted.
CDatabase& CDatabaseDumpAnalyzer::database() const {
  if (m_database == nullptr) throw Poco::NullPointerException("no database");
  return *m_database;
}

// Call unloadUploadData() before loading again: the channels table appends to the vector it is
// given, so a second load would hold each channel twice. The table pointers are empty when the
// database could not be opened, and Poco's SharedPtr then throws on the first use.
void CDatabaseDumpAnalyzer::loadUploadData() {
  Poco::SharedPtr<CGroupsDbInfo> groupsTable = database().getGroupsInfo();
  Poco::SharedPtr<CFilesDbInfo> filesTable = database().getFilesInfo();
  Poco::SharedPtr<CChannelsDbInfo> channelsTable =
      database().getChannelsInfo();

  // A failed read looks like an empty table; validating against it would
  // delete every row that refers to it, so nothing is deleted then.
  bool allRead = groupsTable->extractAll(m_uploadGroups);
  BV_LOG_INFO("Extracted " << m_uploadGroups.size() << " upload groups from DB");
  // The read stands to the left of && so that it runs even after an earlier failure; the other way
  // round it would be short-circuited and the vector left unfilled.
  allRead = filesTable->extractAll(m_uploadFiles) && allRead;
  BV_LOG_INFO("Extracted " << m_uploadFiles.size() << " upload files from DB");
  allRead = channelsTable->extractAll(m_uploadChannels) && allRead;
  BV_LOG_INFO("Extracted " << m_uploadChannels.size()
                           << " upload channels from DB");
  // Rows that were read stay in memory unvalidated, so the query methods may return files whose
  // group is not loaded.
  if (!allRead) {
    BV_LOG_ERROR("Could not read all upload tables from DB, skipping upload "
                 "data validation and keeping the stored rows");
    return;
  }
  validateUploadDbData(filesTable, channelsTable);
}

// Refers to the member itself: an unload empties what the caller sees, and iterators into it
// become invalid.
const std::vector<CGroupsDbInfo::GroupInfo>&
CDatabaseDumpAnalyzer::getUploadGroups() const {
  return m_uploadGroups;
}

void CDatabaseDumpAnalyzer::getFilesForUploadGroup(
    int groupId, std::vector<CFilesDbInfo::FileInfo>& out) const {
  getFilesForGroup(groupId, m_uploadFiles, out);
}

void CDatabaseDumpAnalyzer::getChannelsForUploadFile(
    const std::string& fileUid,
    std::vector<CChannelsDbInfo::ChannelInfo>& out) const {
  getChannelsForFile(fileUid, m_uploadChannels, out);
}

// Swapping with an empty temporary releases the memory, which clear() would keep as capacity.
void CDatabaseDumpAnalyzer::unloadUploadData() {
  std::vector<CGroupsDbInfo::GroupInfo>().swap(m_uploadGroups);
  std::vector<CFilesDbInfo::FileInfo>().swap(m_uploadFiles);
  std::vector<CChannelsDbInfo::ChannelInfo>().swap(m_uploadChannels);
}

// Independent of the upload load: a failed read there does not keep downloads from being
// validated. The same need to unload before loading again applies.
void CDatabaseDumpAnalyzer::loadDownloadData() {
  Poco::SharedPtr<CDownloadGroupsDbInfo> groupsTable =
      database().getDownloadGroupsInfo();
  Poco::SharedPtr<CDownloadFilesDbInfo> filesTable =
      database().getDownloadFilesInfo();
  Poco::SharedPtr<CDownloadChannelsDbInfo> channelsTable =
      database().getDownloadChannelsInfo();

  // As for uploads: nothing is deleted unless all three tables were read.
  bool allRead = groupsTable->extractAll(m_downloadGroups);
  BV_LOG_INFO("Download Manager: Extracted " << m_downloadGroups.size()
                                             << " groups from DB");
  allRead = filesTable->extractAll(m_downloadFiles) && allRead;
  BV_LOG_INFO("Download Manager: Extracted " << m_downloadFiles.size()
                                             << " files from DB");
  allRead = channelsTable->extractAll(m_downloadChannels) && allRead;
  BV_LOG_INFO("Download Manager: Extracted " << m_downloadChannels.size()
                                             << " channels from DB");
  // One failed read out of three is enough to stop: with the files unread, for example, every
  // channel would look orphaned and be deleted.
  if (!allRead) {
    BV_LOG_ERROR("Could not read all download tables from DB, skipping "
                 "download data validation and keeping the stored rows");
    return;
  }
  validateDownloadDbData(filesTable, channelsTable);
}

const std::vector<CDownloadGroupsDbInfo::GroupInfo>&
CDatabaseDumpAnalyzer::getDownloadGroups() const {
  return m_downloadGroups;
}

// Returns copies, so they stay usable after unloadDownloadData().
void CDatabaseDumpAnalyzer::getFilesForDownloadGroup(
    int groupId, std::vector<CDownloadFilesDbInfo::FileInfo>& out) const {
  getFilesForGroup(groupId, m_downloadFiles, out);
}

void CDatabaseDumpAnalyzer::getChannelsForDownloadFile(
    const std::string& fileUid,
    std::vector<CDownloadChannelsDbInfo::ChannelInfo>& out) const {
  getChannelsForFile(fileUid, m_downloadChannels, out);
}

void CDatabaseDumpAnalyzer::unloadDownloadData() {
  std::vector<CDownloadGroupsDbInfo::GroupInfo>().swap(m_downloadGroups);
  std::vector<CDownloadFilesDbInfo::FileInfo>().swap(m_downloadFiles);
  std::vector<CDownloadChannelsDbInfo::ChannelInfo>().swap(m_downloadChannels);
}

// Receives the table objects the load read from, so rows are deleted through the same objects. The
// vectors are changed in place and afterwards hold only the rows that passed.
void CDatabaseDumpAnalyzer::validateUploadDbData(
    const Poco::SharedPtr<CFilesDbInfo>& filesTable,
    const Poco::SharedPtr<CChannelsDbInfo>& channelsTable) {
  validateDbData(kUploadTexts, m_uploadGroups, m_uploadFiles, m_uploadChannels,
                 filesTable, channelsTable);
}

void CDatabaseDumpAnalyzer::validateDownloadDbData(
    const Poco::SharedPtr<CDownloadFilesDbInfo>& filesTable,
    const Poco::SharedPtr<CDownloadChannelsDbInfo>& channelsTable) {
  validateDbData(kDownloadTexts, m_downloadGroups, m_downloadFiles,
                 m_downloadChannels, filesTable, channelsTable);
}

}  // namespace bv_transfers
