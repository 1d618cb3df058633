#pragma once

// One run of both transfer managers, driven by commands and reporting every
// group and file callback as one JSON line (see README.md).

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <json/json.h>

#include "bv-transfers/CDownloadManager.h"
#include "bv-transfers/CUploadManager.h"

namespace bv_driver {

// Writes JSON lines to a stdio stream, one whole line per call, flushed.
class EventSink {
 public:
  explicit EventSink(FILE* out) : m_out(out) {}
  void write(const Json::Value& event);

 private:
  std::mutex m_mtx;
  FILE* m_out;  // Not owned.
};

// The latest state of every group the managers told about, per direction
// and bucket id; waits are woken by each callback.
class GroupBook {
 public:
  struct Entry {
    int groupId = -1;
    int status = 0;
    bool cancelled = false;
    bool paused = false;
    bool empty = true;
    int errorType = 0;
    uint64_t bytesTransferred = 0, bytesTotal = 0;
  };
  void update(const std::string& direction, const std::string& bucketId, const Entry& e);
  // Waits until pred holds for the book; false on time-out.
  bool waitFor(const std::function<bool(const std::map<std::string, Entry>&)>& pred,
               std::chrono::milliseconds timeout);
  std::map<std::string, Entry> snapshot();

 private:
  std::mutex m_mtx;
  std::condition_variable m_cv;
  std::map<std::string, Entry> m_groups;  // "upload/<bucket>" or "download/<bucket>"
};

class DriverSession {
 public:
  // filesDir: the library's application files folder; endpoint: the REST
  // end point (the service emulator's base URL).
  DriverSession(const std::string& filesDir, const std::string& endpoint, EventSink& sink);
  ~DriverSession();

  // Runs one command; false with error set when it failed (the run stops).
  bool run(const Json::Value& command, std::string& error);
  // Runs a script of JSON lines (empty lines and lines starting with # are
  // skipped); false when a command failed or timed out.
  bool runScript(std::istream& in, std::string& error);

  bv_transfers::CUploadManager& upload() { return *m_upload; }
  bv_transfers::CDownloadManager& download() { return *m_download; }
  GroupBook& book() { return m_book; }

  // Whether file events are printed (the demo only counts them).
  void setPrintEvents(bool print) { m_print = print; }

 private:
  // The managers' callbacks: print and book each state.
  class UploadListener : public bv_transfers::CUploadManager::ICallback {
   public:
    explicit UploadListener(DriverSession& s) : m_session(s) {}
    void onGroupStateChanged(const bv_transfers::CUploadManager::GroupState& state) override;
    void onFileStateChanged(const bv_transfers::CTransferManagerBase::FileState& state) override;

   private:
    DriverSession& m_session;
  };
  class DownloadListener : public bv_transfers::CDownloadManager::ICallback {
   public:
    explicit DownloadListener(DriverSession& s) : m_session(s) {}
    void onGroupStateChanged(const bv_transfers::CDownloadManager::GroupState& state) override;
    void onFileStateChanged(const bv_transfers::CTransferManagerBase::FileState& state) override;

   private:
    DriverSession& m_session;
  };

  void groupEvent(const char* direction, const bv_transfers::CTransferManagerBase::GroupState& state,
                  Json::Value event);
  void fileEvent(const char* direction, const bv_transfers::CTransferManagerBase::FileState& state);
  // The group named by "groupId", or by "bucketId" through the manager.
  int groupIdOf(const Json::Value& command, bool upload);
  bool waitCommand(const Json::Value& command, std::string& error);

  EventSink& m_sink;
  UploadListener m_uploadListener{*this};
  DownloadListener m_downloadListener{*this};
  GroupBook m_book;
  bool m_print = true;
  std::unique_ptr<bv_transfers::CUploadManager> m_upload;
  std::unique_ptr<bv_transfers::CDownloadManager> m_download;
};

}  // namespace bv_driver
