/*
 * Runs one transfer job read from a JSON file and writes its outcome to another JSON file. The
 * main loop keeps a limited number of channels running, each with a Listener that passes its
 * events to the shared Monitor; the loop takes ended channels from there and starts the next
 * parts. The application directory is set before any channel exists, and the buffer pool is
 * allocated before the channels and released after them. Without BV_BENCH_HAVE_CHANNELS a stub
 * takes the place of all this and returns 3.
 */
#include "ChannelWorker.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <list>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>

#include "BenchFile.h"

#ifdef BV_BENCH_HAVE_CHANNELS
#include <Poco/Delegate.h>
#include <Poco/SharedPtr.h>

#include "buffers/CBufferManagerFactory.h"
#include "bv-transfers/CBvTransfersGlobalConfig.h"
#include "bvt-core/string_convert.h"
#include "channels/CDownloadChannel.h"
#include "channels/CUploadChannel.h"
#include "channels/IDownloadUrlSource.h"
#include "channels/ITransferFile.h"
#include "progress/CTransferProgressTracker.h"
#endif

namespace bv_bench {

namespace {

// False covers both a file that cannot be opened and text that is not valid JSON; the parser's
// message is dropped. The attribute silences the warning in the build where the stub leaves this
// helper uncalled.
[[maybe_unused]] bool readJson(const std::string& path, Json::Value& out) {
  std::ifstream in(path);
  Json::CharReaderBuilder b;
  std::string errs;
  return in && Json::parseFromStream(b, in, &out, &errs);
}

// Truncates first, so nothing of an earlier result stays behind.
[[maybe_unused]] void writeJson(const std::string& path, const Json::Value& v) {
  std::ofstream out(path, std::ios::trunc);
  Json::StreamWriterBuilder b;
  out << Json::writeString(b, v) << "\n";
}

// Bytes and lines of the library's log files in dir (the current one and
// its numbered archives).
[[maybe_unused]] void logCost(const std::string& dir, uint64_t& bytes, uint64_t& lines) {
  bytes = lines = 0;
  // -1 stands for the current log without a suffix, 0 to 4 for the archives ".0" to ".4".
  for (int i = -1; i < 5; ++i) {
    std::string p = dir + "/bv_transfers.log" + (i < 0 ? std::string() : "." + std::to_string(i));
    std::ifstream in(p, std::ios::binary);
    // A missing archive is skipped and does not end the search.
    if (!in) continue;
    char buf[1 << 16];
    // A short last read puts the stream in a failed state although it delivered bytes, so gcount
    // is tested too. A file of 70000 bytes is read as 65536 and then 4464.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
      bytes += static_cast<uint64_t>(in.gcount());
      // Counts newline characters, so a last line without one is not included.
      for (std::streamsize k = 0; k < in.gcount(); ++k) lines += buf[k] == '\n';
    }
  }
}

}  // namespace

#ifndef BV_BENCH_HAVE_CHANNELS

// HOOK: the transfer channels (CUploadChannel / CDownloadChannel) are not
// in the library yet. Once src/channels/CUploadChannel.h exists the build
// defines BV_BENCH_HAVE_CHANNELS and the real worker below is compiled.
bool channelsBuiltIn() { return false; }

// 3 differs from the codes 1 and 2 that the real worker returns, so a caller can tell this case
// apart.
int runChannelWorker(const std::string&) {
  std::cerr << "bv-bench: built without the transfer channels\n";
  return 3;
}

#else

bool channelsBuiltIn() { return true; }

namespace {

using namespace bv_transfers;

// The parent file of the benchmark's channels: ids for their log prefix
// and the download URL (the service's download request, which redirects).
class BenchTransferFile : public ITransferFile, public IDownloadUrlSource {
 public:
  BenchTransferFile(const std::string& url, uint64_t size) : m_url(url), m_size(size) {}
  void getUid(std::string& uid) override { uid = "bench-file"; }
  void getBucketUid(std::string& bucketUid) override { bucketUid = "bench-bucket"; }
  int getGroupId() override { return 1; }
  void getChannelsToTransfer(std::list<Poco::SharedPtr<ITransferChannel>>&) override {}
  // Hands out the same URL at every refresh. An upload job that has no "url" leaves it empty, and
  // a refresh then reports failure.
  dt_error refreshDownloadUrl(std::string& url, bool) override {
    url = m_url;
    return url.empty() ? DT_FAILURE : DT_SUCCESS;
  }
  // The redirect target is dropped, so a later refresh still gives the original URL.
  void setRedirectedFileUrl(const std::string&) override {}
  uint64_t getDownloadFileSize() override { return m_size; }

 private:
  // Both members are const, so channels may ask at the same time without a lock.
  const std::string m_url;
  const uint64_t m_size;
};

// Collects the events of every channel; the main thread waits on it.
class Monitor {
 public:
  // Adds the channel's index to its events. The delegates are made from a plain pointer to this
  // object, so it has to outlive the channel's events.
  struct Listener {
    Monitor* monitor;
    size_t index;
    void onState(const void*, const ITransferChannel::StateEventData& d) { monitor->state(index, d); }
    void onProgress(const void*, const long long& delta) { monitor->progress(delta); }
  };

  void state(size_t index, const ITransferChannel::StateEventData& d) {
    // Running and paused are not endings; any other state is queued as one.
    if (d.state == ITransferChannel::kTransferring || d.state == ITransferChannel::kPaused) return;
    std::lock_guard<std::mutex> lock(m_mtx);
    m_ended.push_back({index, static_cast<unsigned>(d.state), static_cast<unsigned>(d.error)});
    m_cv.notify_all();
  }
  // What a file's progress handler does: every delta goes to its tracker,
  // and the tracker's speed to the buffer manager, whose buffer size
  // follows it.
  void progress(long long delta) {
    // The tracker and the buffer manager are called before m_mtx is taken, so that lock covers
    // just the two counters.
    m_tracker.AddData(delta);
    if (m_buffers) m_buffers->updateTransferSpeed(m_tracker.GetLastTransferSpeed());
    std::lock_guard<std::mutex> lock(m_mtx);
    m_bytes += delta;
    ++m_events;
  }
  // Must be called before the first channel starts, because progress reads m_buffers without a
  // lock.
  void startTracking(uint64_t total, const Poco::SharedPtr<ITransferBufferManager>& buffers) {
    m_buffers = buffers;
    m_tracker.Start(total);
  }

  struct Ended {
    size_t index;
    unsigned state, error;
  };
  // Waits up to `wait` for ended channels and takes them.
  std::vector<Ended> takeEnded(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(m_mtx);
    // The condition catches an ending that was queued before the wait began and ignores spurious
    // wake-ups. On a timeout the returned list is empty.
    m_cv.wait_for(lock, wait, [&] { return !m_ended.empty(); });
    std::vector<Ended> out;
    // The swap empties the queue under the lock, so an ending is handed out once.
    out.swap(m_ended);
    return out;
  }
  long long bytes() {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_bytes;
  }
  uint64_t events() {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_events;
  }

 private:
  CTransferProgressTracker m_tracker;  // Locks itself.
  Poco::SharedPtr<ITransferBufferManager> m_buffers;  // Set before any channel runs.
  std::mutex m_mtx;
  std::condition_variable m_cv;
  std::vector<Ended> m_ended;
  long long m_bytes = 0;
  uint64_t m_events = 0;
};

}  // namespace

// Returns 0 on success, 1 when a transfer failed, and 2 when the job or the local file could not
// be set up. In the last case no result file is written.
int runChannelWorker(const std::string& jobPath) {
  Json::Value job;
  if (!readJson(jobPath, job)) {
    std::cerr << "bv-bench worker: cannot read " << jobPath << "\n";
    return 2;
  }
  const bool upload = job["mode"].asString() == "upload";
  const std::string path = job["file"].asString();
  const uint64_t size = job["size"].asUInt64();
  // With a width of zero no channel would start and the main loop would never end.
  const unsigned width = std::max(1u, job["channels"].asUInt());
  const bool showProgress = job["progress"].asBool();
  const std::string appDir = job["appDir"].asString();
  // Before the first log line: the log and the transfer database go there.
  std::wstring wideAppDir;
  string_convert::StringToWstring(appDir, wideAppDir);
  CBvTransfersGlobalConfig::getInstance()->setAppFilesPath(wideAppDir);

  if (!upload) {
    // The download file creates the local file before its channels run.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // The file has its full length from the start, whichever range is written first.
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
      std::cerr << "bv-bench worker: cannot create " << path << "\n";
      return 2;
    }
    ::close(fd);
  }

  // Channels get the address of this object, so it is declared before them and outlives them.
  BenchTransferFile parent(job["url"].asString(), size);
  Poco::SharedPtr<ITransferBufferManager> buffers(
      CBufferManagerFactory::createBufferManager(job["bufferSize"].asUInt64()));
  buffers->allocateMemoryPool();
  std::wstring wpath;
  string_convert::StringToWstring(path, wpath);

  const Json::Value& parts = job["parts"];
  std::vector<Poco::SharedPtr<ITransferChannel>> channels(parts.size());
  Monitor monitor;
  // One slot per part, so a listener stays valid after its channel has been released.
  std::vector<std::unique_ptr<Monitor::Listener>> listeners(parts.size());
  // An upload part brings its own URL and headers from the job, while a download channel is given
  // `parent`, which supplies the URL.
  auto make = [&](Json::ArrayIndex i) -> Poco::SharedPtr<ITransferChannel> {
    const Json::Value& p = parts[i];
    const uint64_t offset = p["offset"].asUInt64(), partSize = p["size"].asUInt64();
    if (upload) {
      CUploadChannel::HttpHeaders headers;
      for (const auto& name : p["headers"].getMemberNames()) headers.emplace_back(name, p["headers"][name].asString());
      return new CUploadChannel(p["url"].asString(), wpath, offset, partSize, headers, &parent, i, buffers, true);
    }
    return new CDownloadChannel(wpath, offset, partSize, &parent, i, buffers, true);
  };

  monitor.startTracking(size, buffers);
  // File creation and the buffer pool are already done, so they do not count in the measured time.
  const auto t0 = std::chrono::steady_clock::now();
  auto lastTick = t0;
  long long lastBytes = 0;
  Json::ArrayIndex next = 0;
  unsigned active = 0;
  bool failed = false;
  std::string failure;
  // After a failure no new part starts, but the loop goes on until the active channels have ended.
  while ((next < parts.size() && !failed) || active > 0) {
    // Fills the free slots: with 10 parts and a width of 4, four start at once and each ending
    // lets another in on the next round.
    while (!failed && active < width && next < parts.size()) {
      Poco::SharedPtr<ITransferChannel> ch = make(next);
      listeners[next].reset(new Monitor::Listener{&monitor, next});
      // Subscribed before start, so that no early event is missed.
      ch->stateEvent += Poco::delegate(listeners[next].get(), &Monitor::Listener::onState);
      ch->progressEvent += Poco::delegate(listeners[next].get(), &Monitor::Listener::onProgress);
      ch->setMaxRetries(3);
      channels[next] = ch;
      // A refused channel raises neither `next` nor `active`, as no ending is to be waited for
      // from it.
      if (ch->start() != 0) {
        failed = true;
        failure = "channel " + std::to_string(next) + " refused to start";
        break;
      }
      ++next;
      ++active;
    }
    // The 100 ms limit also lets the progress lines below appear while no channel ends.
    for (const auto& e : monitor.takeEnded(std::chrono::milliseconds(100))) {
      --active;
      channels[e.index]->stop();  // joins the thread, which is ending
      // The first failure is kept; later ones are often just its consequence.
      if (e.state != ITransferChannel::kCompleted && !failed) {
        failed = true;
        failure = "channel " + std::to_string(e.index) + " ended in state " + std::to_string(e.state) +
                  " error " + std::to_string(e.error);
      }
      channels[e.index] = nullptr;
    }
    const auto now = std::chrono::steady_clock::now();
    const double dt = std::chrono::duration<double>(now - lastTick).count();
    // The exact opposite of the loop condition, so it is true in the last round and the closing
    // figures are printed even if half a second has not passed.
    const bool done = (next >= parts.size() || failed) && active == 0;
    if (dt >= 0.5 || done) {
      const long long b = monitor.bytes();
      // Speed since the last tick, not since the start: 300000000 bytes in 0.5 s shows as 600
      // MB/s.
      const double speed = dt > 0 ? static_cast<double>(b - lastBytes) / dt : 0;
      if (showProgress) {
        const double all = std::chrono::duration<double>(now - t0).count();
        std::printf("    %s: %5.1f%%  %llu of %llu bytes  now %.0f MB/s, average %.0f MB/s\n",
                    upload ? "upload" : "download",
                    size ? 100.0 * static_cast<double>(b) / static_cast<double>(size) : 100.0,
                    static_cast<unsigned long long>(b), static_cast<unsigned long long>(size), speed / 1e6,
                    all > 0 ? static_cast<double>(b) / all / 1e6 : 0.0);
        // Makes the line appear at once when standard output is a pipe or a file, which would
        // otherwise be buffered.
        std::fflush(stdout);
      }
      lastTick = now;
      lastBytes = b;
    }
  }
  // Taken before the cleanup, so releasing channels and buffers is not timed.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // A channel that refused to start is still in its slot. It has to go before the pool is
  // released, and before `listeners`, which is destroyed ahead of `channels` at the end of the
  // function.
  channels.clear();
  buffers->deallocateMemoryPool();

  Json::Value result;
  result["ok"] = !failed;
  result["failure"] = failure;
  result["seconds"] = seconds;
  result["bytes"] = Json::Int64(monitor.bytes());
  result["progressEvents"] = Json::UInt64(monitor.events());
  uint64_t logBytes = 0, logLines = 0;
  // Counts the whole log files in appDir, so lines left there by an earlier run would be included.
  logCost(appDir, logBytes, logLines);
  result["logBytes"] = Json::UInt64(logBytes);
  result["logLines"] = Json::UInt64(logLines);
  // Written for a failed transfer too, with "ok" false and the reason in "failure".
  writeJson(job["resultFile"].asString(), result);
  if (failed) std::cerr << "bv-bench worker: " << failure << "\n";
  return failed ? 1 : 0;
}

#endif

}  // namespace bv_bench
