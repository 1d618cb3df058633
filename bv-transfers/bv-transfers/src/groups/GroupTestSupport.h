/*
 * Gives group tests two ways to check an outcome: waiting for what the application callback was
 * told, and reading rows back from the database. A recorder appends each notification to one of
 * two lists under m_mtx and wakes its waiters, which then search the whole list again. The lists
 * keep their history until clear(), so a wait also succeeds on a state told before it began. The
 * row helpers all go through the CDatabase singleton, so tests in one process see each other's
 * rows unless clearTables() runs between them.
 */
#ifndef BV_TRANSFERS_GROUPS_GROUP_TEST_SUPPORT_H_
#define BV_TRANSFERS_GROUPS_GROUP_TEST_SUPPORT_H_

// What the group tests share: an application callback that records every
// state it is told (with the time it was told), and access to the stored
// group rows.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/Timestamp.h>

#include "bv-transfers/CDownloadManager.h"
#include "bv-transfers/CUploadManager.h"
#include "db/CDatabase.h"
#include "db/CDownloadFilesDbInfo.h"
#include "db/CDownloadGroupsDbInfo.h"
#include "db/CFilesDbInfo.h"
#include "db/CGroupsDbInfo.h"

namespace bv_transfers {
namespace group_test {

typedef CTransferManagerBase TMB;
// Upper bound for a wait, not a delay: a wait returns as soon as its condition holds, so only a
// failing test spends the full 60 seconds.
const std::chrono::seconds kWait(60);

// Records what a group tells the application. GroupState is the manager's
// record type.
template <class Callback, class GroupState>
class RecorderT : public Callback {
 public:
  struct Told {
    GroupState state;
    Poco::Timestamp at;
  };

  // The time is taken under m_mtx, together with the append, so the list order is the order of
  // recording.
  void onGroupStateChanged(const GroupState& state) override {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_groups.push_back(Told{state, Poco::Timestamp()});
    m_cv.notify_all();
  }
  void onFileStateChanged(const TMB::FileState& state) override {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_files.push_back(state);
    m_cv.notify_all();
  }

  // Returns a copy made under the lock, so a test can walk it while notifications keep arriving.
  std::vector<Told> groups() {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_groups;
  }
  std::vector<TMB::FileState> files() {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_files;
  }
  // The group statuses told, in order.
  std::vector<int32_t> statuses() {
    std::vector<int32_t> out;
    // Reads through groups() and takes no lock here: m_mtx is not recursive, and holding it across
    // that call would hang.
    for (const Told& t : groups()) out.push_back(t.state.status);
    return out;
  }
  // The predicate runs with m_mtx held, so it must not call back into this recorder. On timeout
  // the predicate is tried a last time and that result is returned.
  bool waitForGroup(const std::function<bool(const GroupState&)>& pred,
                    std::chrono::milliseconds timeout = kWait) {
    std::unique_lock<std::mutex> lock(m_mtx);
    return m_cv.wait_for(lock, timeout, [&] {
      for (const Told& t : m_groups)
        if (pred(t.state)) return true;
      return false;
    });
  }
  // Counts from the last clear(); more than n notifications also satisfy it.
  bool waitForGroupCount(size_t n, std::chrono::milliseconds timeout = kWait) {
    std::unique_lock<std::mutex> lock(m_mtx);
    return m_cv.wait_for(lock, timeout, [&] { return m_groups.size() >= n; });
  }
  bool waitForStatus(int32_t status, std::chrono::milliseconds timeout = kWait) {
    return waitForGroup([&](const GroupState& s) { return s.status == status; }, timeout);
  }
  bool waitForFile(const std::function<bool(const TMB::FileState&)>& pred,
                   std::chrono::milliseconds timeout = kWait) {
    std::unique_lock<std::mutex> lock(m_mtx);
    return m_cv.wait_for(lock, timeout, [&] {
      for (const TMB::FileState& f : m_files)
        if (pred(f)) return true;
      return false;
    });
  }
  // Drops the history, so that a later wait for a status told earlier needs a new notification.
  void clear() {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_groups.clear();
    m_files.clear();
  }

 private:
  std::mutex m_mtx;
  std::condition_variable m_cv;
  std::vector<Told> m_groups;
  std::vector<TMB::FileState> m_files;
};

typedef RecorderT<CDownloadManager::ICallback, CDownloadManager::GroupState> DownloadRecorder;
typedef RecorderT<CUploadManager::ICallback, CUploadManager::GroupState> UploadRecorder;

// The stored download group row of that id; false when there is none.
inline bool downloadGroupRow(int id, CDownloadGroupsDbInfo::GroupInfo& out) {
  // Reads all rows and searches by id; out is left untouched when no row matches.
  std::vector<CDownloadGroupsDbInfo::GroupInfo> rows;
  CDatabase::getInstance()->getDownloadGroupsInfo()->extractAll(rows);
  for (const auto& r : rows)
    if (r.groupId == id) {
      out = r;
      return true;
    }
  return false;
}

inline bool uploadGroupRow(int id, CGroupsDbInfo::GroupInfo& out) {
  std::vector<CGroupsDbInfo::GroupInfo> rows;
  CDatabase::getInstance()->getGroupsInfo()->extractAll(rows);
  for (const auto& r : rows)
    if (r.groupId == id) {
      out = r;
      return true;
    }
  return false;
}

inline size_t downloadFileRows(int groupId) {
  std::vector<CDownloadFilesDbInfo::FileInfo> rows;
  CDatabase::getInstance()->getDownloadFilesInfo()->extractAll(rows);
  size_t n = 0;
  for (const auto& r : rows)
    if (r.parentGroupId == groupId) ++n;
  return n;
}

// Every group and file row goes: each test's registry counts ids from 0.
inline void clearTables() {
  // Each table is first read into its own vector and then emptied by key, so the loops walk the
  // copies and not the rows being removed.
  CDatabase* db = CDatabase::getInstance();
  std::vector<CDownloadGroupsDbInfo::GroupInfo> dg;
  db->getDownloadGroupsInfo()->extractAll(dg);
  for (const auto& r : dg) db->getDownloadGroupsInfo()->remove(r.groupId);
  std::vector<CDownloadFilesDbInfo::FileInfo> df;
  db->getDownloadFilesInfo()->extractAll(df);
  for (const auto& r : df) db->getDownloadFilesInfo()->remove(r.fileUid);
  std::vector<CGroupsDbInfo::GroupInfo> ug;
  db->getGroupsInfo()->extractAll(ug);
  for (const auto& r : ug) db->getGroupsInfo()->remove(r.groupId);
  std::vector<CFilesDbInfo::FileInfo> uf;
  db->getFilesInfo()->extractAll(uf);
  for (const auto& r : uf) db->getFilesInfo()->remove(r.fileUid);
}

}  // namespace group_test
}  // namespace bv_transfers

#endif  // BV_TRANSFERS_GROUPS_GROUP_TEST_SUPPORT_H_
