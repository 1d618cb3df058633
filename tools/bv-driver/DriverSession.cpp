/*
 * Turns JSON command lines into calls on an upload and a download manager, and the managers'
 * callbacks into JSON event lines. runScript parses a line and hands it to run, which acts on it
 * and writes a "done" event; the first failure ends the script. The listeners feed groupEvent and
 * fileEvent for printing; group states then go into the GroupBook, where waitCommand blocks until
 * they match or time runs out. The sink and the book each have a mutex of their own, so callbacks
 * may arrive while the script thread is busy or waiting.
 */
#include "DriverSession.h"

#include <sys/stat.h>

#include <istream>
#include <thread>
#include <sstream>

#include "bv-transfers/CBvTransfersGlobalConfig.h"
#include "bvt-core/string_convert.h"
#include "porting/PowerDriver.h"
#include "porting/ReachabilityDriver.h"
#include "restarter/CFailedGroupsRestarter.h"

namespace bv_driver {

using bv_transfers::CDownloadManager;
using bv_transfers::CTransferManagerBase;
using bv_transfers::CUploadManager;

namespace {

std::wstring wide(const std::string& s) {
  std::wstring w;
  bv_transfers::string_convert::StringToWstring(s, w);
  return w;
}

// Empty indentation makes the writer put the whole value on one line, and line feeds inside
// strings come out escaped, so one value is one line of output.
std::string compact(const Json::Value& v) {
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  return Json::writeString(b, v);
}

// Fields of a configuration command that are present.
void applyConfiguration(const Json::Value& c, CTransferManagerBase::Configuration& out) {
  if (c.isMember("maxConcurrentTransfers")) out.maxConcurrentTransfers = c["maxConcurrentTransfers"].asUInt();
  if (c.isMember("minMultipartSize")) out.minMultipartSize = c["minMultipartSize"].asUInt64();
  if (c.isMember("maxTransferRetries")) out.maxTransferRetries = c["maxTransferRetries"].asUInt();
  if (c.isMember("verifyTransfers")) out.verifyTransfers = c["verifyTransfers"].asBool();
  if (c.isMember("preventSleep")) out.preventSleep = c["preventSleep"].asBool();
  if (c.isMember("throttleBytesPerSecond")) out.throttleBytesPerSecond = c["throttleBytesPerSecond"].asUInt64();
}

// What a wait is for: every known group of the directions asked ended in
// status (3 completed by default), or the named group reached it.
bool groupMatches(const GroupBook::Entry& e, const Json::Value& command) {
  // orEmpty is an extra way to match: a group that is not empty goes on to the tests below. Of
  // those, the first that applies decides alone, so {"minBytes": 100, "status": 2} never looks at
  // the status.
  if (command.get("orEmpty", false).asBool() && e.empty) return true;
  if (command.isMember("cancelled")) return e.cancelled == command["cancelled"].asBool();
  if (command.isMember("minBytes")) return e.bytesTransferred >= command["minBytes"].asUInt64();
  // A group with no known size has 0 of 0 bytes, which would pass as full without the test on
  // bytesTotal.
  if (command.get("full", false).asBool()) return e.bytesTotal > 0 && e.bytesTransferred == e.bytesTotal;
  if (command.isMember("statusIn")) {
    for (const Json::Value& s : command["statusIn"])
      if (e.status == s.asInt()) return true;
    return false;
  }
  // errorType narrows the status test and does not replace it: {"errorType": 5} alone asks for
  // error type 5 and the default status 3.
  if (command.isMember("errorType") && e.errorType != command["errorType"].asInt()) return false;
  return e.status == command.get("status", 3).asInt();
}

}  // namespace

// The line goes out in one call under the lock, so events from several threads cannot mix within a
// line. The flush lets a process that reads the output file while the driver runs see the event at
// once.
void EventSink::write(const Json::Value& event) {
  const std::string line = compact(event) + "\n";
  std::lock_guard<std::mutex> lock(m_mtx);
  std::fputs(line.c_str(), m_out);
  std::fflush(m_out);
}

// The new state replaces the old one, so a wait sees the state current at its check and not those
// that passed in between. All waiters are woken since each has a predicate of its own.
void GroupBook::update(const std::string& direction, const std::string& bucketId, const Entry& e) {
  std::lock_guard<std::mutex> lock(m_mtx);
  m_groups[direction + "/" + bucketId] = e;
  m_cv.notify_all();
}

// pred is checked before blocking, so a state booked earlier ends the wait at once. It runs with
// m_mtx held and must not call back into the book, which would lock the same mutex twice.
bool GroupBook::waitFor(const std::function<bool(const std::map<std::string, Entry>&)>& pred,
                        std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(m_mtx);
  return m_cv.wait_for(lock, timeout, [&] { return pred(m_groups); });
}

std::map<std::string, GroupBook::Entry> GroupBook::snapshot() {
  std::lock_guard<std::mutex> lock(m_mtx);
  return m_groups;
}

// The files path and the end point go into the global configuration before either manager is
// constructed, so they are in place for whatever the managers read from then on. The listeners are
// members declared ahead of the managers and so outlive them.
DriverSession::DriverSession(const std::string& filesDir, const std::string& endpoint, EventSink& sink)
    : m_sink(sink) {
  auto* config = bv_transfers::CBvTransfersGlobalConfig::getInstance();
  config->setAppFilesPath(wide(filesDir));
  config->setRestEndPointUrl(endpoint);
  m_download.reset(new CDownloadManager());
  m_upload.reset(new CUploadManager());
  m_download->subscribeToEvents(&m_downloadListener);
  m_upload->subscribeToEvents(&m_uploadListener);
}

// Both managers are shut down before either is destroyed, while the listeners, the book and the
// sink they report to still exist. After a script with its own "shutdown" command this is a second
// call.
DriverSession::~DriverSession() {
  m_download->shutdown();
  m_upload->shutdown();
  m_download.reset();
  m_upload.reset();
}

void DriverSession::groupEvent(const char* direction, const CTransferManagerBase::GroupState& s,
                               Json::Value event) {
  GroupBook::Entry e;
  e.groupId = s.groupId;
  e.status = s.status;
  e.cancelled = s.cancelled;
  e.paused = s.paused;
  e.empty = s.empty;
  e.errorType = s.errorType;
  e.bytesTransferred = s.bytesTransferred;
  e.bytesTotal = s.bytesTotal;
  // Printed before the book wakes a wait: the event comes before what the
  // script does next.
  if (m_print) {
    event["event"] = "group";
    event["direction"] = direction;
    event["groupId"] = s.groupId;
    event["bucketId"] = s.bucketId;
    event["status"] = s.status;
    event["errorType"] = s.errorType;
    event["bytesTransferred"] = Json::UInt64(s.bytesTransferred);
    event["bytesTotal"] = Json::UInt64(s.bytesTotal);
    event["percent"] = s.percentTransferred;
    event["empty"] = s.empty;
    event["paused"] = s.paused;
    event["cancelled"] = s.cancelled;
    event["retryCounter"] = s.retryCounter;
    event["completedFiles"] = s.completedFiles;
    m_sink.write(event);
  }
  // The book is updated even with printing off, since waits depend on it. The key has no group id:
  // two groups for the same bucket and direction share one entry, and the latest state wins.
  m_book.update(direction, s.bucketId, e);
}

// File states are printed but not booked, so a wait can follow groups only.
void DriverSession::fileEvent(const char* direction, const CTransferManagerBase::FileState& s) {
  if (!m_print) return;
  Json::Value event;
  event["event"] = "file";
  event["direction"] = direction;
  event["groupId"] = s.groupId;
  event["bucketId"] = s.bucketId;
  event["fileId"] = s.fileId;
  event["status"] = s.status;
  event["errorType"] = s.errorType;
  event["bytesTransferred"] = Json::UInt64(s.bytesTransferred);
  event["bytesTotal"] = Json::UInt64(s.bytesTotal);
  event["percent"] = s.percentTransferred;
  m_sink.write(event);
}

void DriverSession::UploadListener::onGroupStateChanged(const CUploadManager::GroupState& state) {
  Json::Value extra;
  extra["marked"] = state.marked;
  m_session.groupEvent("upload", state, extra);
}

void DriverSession::UploadListener::onFileStateChanged(const CTransferManagerBase::FileState& state) {
  m_session.fileEvent("upload", state);
}

void DriverSession::DownloadListener::onGroupStateChanged(const CDownloadManager::GroupState& state) {
  std::string folder;
  bv_transfers::string_convert::WStringToString(state.downloadFolder, folder);
  Json::Value extra;
  extra["downloadFolder"] = folder;
  m_session.groupEvent("download", state, extra);
}

void DriverSession::DownloadListener::onFileStateChanged(const CTransferManagerBase::FileState& state) {
  m_session.fileEvent("download", state);
}

int DriverSession::groupIdOf(const Json::Value& command, bool upload) {
  if (command.isMember("groupId")) return command["groupId"].asInt();
  const std::string bucketId = command["bucketId"].asString();
  return upload ? m_upload->findGroupByBucketId(bucketId) : m_download->findGroupByBucketId(bucketId);
}

bool DriverSession::run(const Json::Value& c, std::string& error) {
  const std::string cmd = c["cmd"].asString();
  const std::string direction = c.get("direction", "").asString();
  // An empty direction means both managers for config, startup and shutdown, but the commands that
  // create, fill, pause, resume or cancel a group then take the download manager.
  const bool up = direction == "upload";
  const bool both = direction.empty();
  Json::Value ack;
  ack["event"] = "done";
  ack["cmd"] = cmd;
  if (cmd == "config") {
    if (up || both) {
      CUploadManager::Configuration conf = m_upload->getConfiguration();
      applyConfiguration(c, conf);
      if (c.isMember("serverTransferProgressInterval"))
        conf.serverTransferProgressInterval = c["serverTransferProgressInterval"].asUInt();
      m_upload->setConfiguration(conf);
    }
    if (!up || both) {
      CTransferManagerBase::Configuration conf = m_download->getConfiguration();
      applyConfiguration(c, conf);
      m_download->setConfiguration(conf);
    }
  } else if (cmd == "startup" || cmd == "shutdown") {
    const bool start = cmd == "startup";
    if (!up || both) start ? m_download->startup() : m_download->shutdown();
    if (up || both) start ? m_upload->startup() : m_upload->shutdown();
  } else if (cmd == "createGroup") {
    const std::string bucketId = c["bucketId"].asString();
    const std::string type = c.get("bucketType", up ? "UPLOAD" : "DOWNLOAD").asString();
    const std::string token = c["token"].asString();
    const unsigned long long expires = c.get("tokenExpires", 0).asUInt64();
    const int id = up ? m_upload->createGroup(bucketId, type, token, expires)
                      : m_download->createGroup(bucketId, type, token, expires, wide(c["folder"].asString()));
    ack["groupId"] = id;
    ack["bucketId"] = bucketId;
    // A negative id means failure. Returning here skips the ack, so a failed command leaves no
    // "done" event, just the error text for the caller.
    if (id < 0) {
      error = "createGroup failed";
      return false;
    }
  } else if (cmd == "queue" || cmd == "dequeue") {
    const int id = groupIdOf(c, up);
    ack["groupId"] = id;
    if (up) {
      std::vector<CUploadManager::FileDesc> files;
      for (const Json::Value& f : c["files"]) {
        CUploadManager::FileDesc d;
        d.uid = f["uid"].asString();
        d.fileUrl = wide(f["fileUrl"].asString());
        d.uploadUrl = f.get("uploadUrl", "").asString();
        for (const auto& name : f["headers"].getMemberNames())
          d.headers.emplace_back(name, f["headers"][name].asString());
        files.push_back(d);
      }
      // "done" after this says that the call returned, not that a file was transferred; a script
      // uses wait for that.
      cmd == "queue" ? m_upload->queueFiles(id, files) : m_upload->dequeueFile(id, files);
    } else {
      std::vector<CDownloadManager::FileDownloadDetails> files;
      for (const Json::Value& f : c["files"]) {
        CDownloadManager::FileDownloadDetails d;
        d.fileId = f["fileId"].asString();
        d.path = wide(f["path"].asString());
        d.size = f["size"].asUInt64();
        d.modified = f.get("modified", 0).asUInt64();
        d.md5Digest = f.get("md5", "").asString();
        d.url = f.get("url", "").asString();
        d.expires = f.get("expires", 0).asUInt64();
        files.push_back(d);
      }
      cmd == "queue" ? m_download->queueFiles(id, files) : m_download->dequeueFiles(id, files);
    }
  } else if (cmd == "mark" || cmd == "unmark") {
    // The group is looked up in the upload manager whatever direction says.
    const int id = groupIdOf(c, true);
    cmd == "mark" ? m_upload->markQueue(id) : m_upload->unmarkQueue(id);
  } else if (cmd == "pause" || cmd == "resume" || cmd == "cancel") {
    const int id = groupIdOf(c, up);
    if (up) {
      if (cmd == "pause") m_upload->pauseGroup(id);
      if (cmd == "resume") m_upload->resumeGroup(id);
      if (cmd == "cancel") m_upload->cancelGroup(id);
    } else {
      if (cmd == "pause") m_download->pauseGroup(id);
      if (cmd == "resume") m_download->resumeGroup(id);
      if (cmd == "cancel") m_download->cancelGroup(id);
    }
  } else if (cmd == "wait") {
    if (!waitCommand(c, error)) return false;
  } else if (cmd == "sleep") {
    // Posts the will-sleep message to the library; the script itself does not pause.
    bv_transfers::power_driver::postMessage(bv_transfers::power_driver::kMessageSystemWillSleep);
  } else if (cmd == "wake") {
    bv_transfers::power_driver::postMessage(bv_transfers::power_driver::kMessageSystemHasPoweredOn);
  } else if (cmd == "reachable") {
    const bool value = c["value"].asBool();
    // The probe is set before the change is announced, so a check made in answer to it gets the
    // new value and not the old one. The lambda copies value because it outlives this call.
    bv_transfers::reachability_driver::setProbe([value](const std::string&) { return value; });
    bv_transfers::reachability_driver::triggerNetworkChange();
  } else if (cmd == "restartInterval") {
    bv_transfers::CFailedGroupsRestarter::getInstance()->setGroupRestartInterval(c["seconds"].asUInt());
  } else if (cmd == "waitForFile") {
    // A handshake with whoever runs the script: go on once the file exists.
    const std::string path = c["path"].asString();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(c.get("timeoutMs", 120000).asInt64());
    struct stat st;
    // The file is looked for before the clock is checked, so one that is already there is found
    // even with timeoutMs 0. Only its existence counts, not whether its content is complete.
    while (::stat(path.c_str(), &st) != 0) {
      if (std::chrono::steady_clock::now() > end) {
        error = "no file " + path;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  } else if (cmd == "echo") {
    ack["text"] = c["text"];
  } else {
    error = "unknown command " + cmd;
    return false;
  }
  // For a wait, this line follows the printed group event that satisfied it, because groupEvent
  // prints before it books.
  m_sink.write(ack);
  return true;
}

bool DriverSession::waitCommand(const Json::Value& c, std::string& error) {
  const std::string direction = c.get("direction", "").asString();
  const std::string bucketId = c.get("bucketId", "").asString();
  const std::chrono::milliseconds timeout(c.get("timeoutMs", 120000).asInt64());
  const bool ok = m_book.waitFor(
      [&](const std::map<std::string, GroupBook::Entry>& groups) {
        // A named group needs direction too, since the key is built from both: "upload" and "b1"
        // give "upload/b1". A group with no callback yet is not in the book and counts as not
        // matching.
        if (!bucketId.empty()) {
          auto it = groups.find(direction + "/" + bucketId);
          return it != groups.end() && groupMatches(it->second, c);
        }
        // Every known group (of the direction, when given).
        size_t seen = 0;
        for (const auto& kv : groups) {
          if (!direction.empty() && kv.first.compare(0, direction.size() + 1, direction + "/") != 0) continue;
          ++seen;
          if (!groupMatches(kv.second, c)) return false;
        }
        // Without a minimum an empty book would pass, as no group fails the test. With "groups": 3
        // the wait goes on until three groups are booked and all of them match.
        return seen >= c.get("groups", 1).asUInt();
      },
      timeout);
  if (!ok) error = "wait timed out: " + compact(c);
  return ok;
}

bool DriverSession::runScript(std::istream& in, std::string& error) {
  std::string line;
  Json::CharReaderBuilder builder;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    Json::Value command;
    std::string parseErrors;
    std::istringstream text(line);
    if (!Json::parseFromStream(builder, text, &command, &parseErrors)) {
      error = "bad command line: " + line;
      return false;
    }
    // Each command finishes before the next line is read, and what earlier commands did stays in
    // place when a later one fails.
    if (!run(command, error)) return false;
  }
  return true;
}

}  // namespace bv_driver
