/*
 * Sends a source file through the session's upload manager to the service emulator and fetches the
 * same content back through the download manager, timing and checking each half that is asked for.
 * runThroughManagers configures both managers, makes a bucket, queues the file and calls
 * waitGroup, which blocks on the session's GroupBook until a callback has booked an end state. The
 * upload is checked by part digests, the download byte by byte, and the first failure returns with
 * error set. Nothing here starts the managers; that is left to the caller.
 */
#include "LibraryRun.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>
#include <Poco/URI.h>

#include "DriverSession.h"
#include "bv-emulator/ServiceEmulator.h"
#include "bvt-core/string_convert.h"

namespace bv_driver {

namespace {

std::string fileUrl(const std::string& path) {
  Poco::URI uri;
  uri.setScheme("file");
  uri.setPath(path);
  return uri.toString();
}

std::wstring wide(const std::string& s) {
  std::wstring w;
  bv_transfers::string_convert::StringToWstring(s, w);
  return w;
}

std::string md5OfRange(const std::string& path, uint64_t offset, uint64_t size) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  Poco::MD5Engine md5;
  std::vector<char> buf(1 << 20);
  // Reads at most 1 MiB at a time: a range of 2.5 MiB takes reads of 1, 1 and 0.5 MiB. If the file
  // ends first, the digest covers just what was read.
  while (size > 0 && in) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, buf.size()));
    in.read(buf.data(), static_cast<std::streamsize>(n));
    const size_t got = static_cast<size_t>(in.gcount());
    if (got == 0) break;
    md5.update(buf.data(), got);
    size -= got;
  }
  return Poco::DigestEngine::digestToHex(md5.digest());
}

bool sameBytes(const std::string& a, const std::string& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::vector<char> p(1 << 20), q(1 << 20);
  while (true) {
    x.read(p.data(), static_cast<std::streamsize>(p.size()));
    y.read(q.data(), static_cast<std::streamsize>(q.size()));
    // Files of different length fail at the first chunk where the counts differ; two counts of 0
    // mean that both ended together.
    if (x.gcount() != y.gcount()) return false;
    if (x.gcount() == 0) return true;
    if (!std::equal(p.begin(), p.begin() + x.gcount(), q.begin())) return false;
  }
}

// Waits for the group of bucketId to reach status 3 (or to fail: 2, 4),
// reporting progress.
bool waitGroup(DriverSession& session, const std::string& key, const char* direction,
               const LibraryRunOptions& options, std::string& error) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  while (true) {
    // e starts fresh each round, so a group not yet booked is reported as 0 of 0 bytes. The
    // predicate copies the entry under the book's lock, so the code below can use it after the
    // lock is released.
    GroupBook::Entry e;
    const bool ended = session.book().waitFor(
        [&](const std::map<std::string, GroupBook::Entry>& groups) {
          auto it = groups.find(key);
          if (it == groups.end()) return false;
          e = it->second;
          return e.status == 2 || e.status == 3 || e.status == 4;
        },
        std::chrono::milliseconds(250));
    // The 250 ms slices keep progress coming even when no callback arrives; the 10 minutes are
    // checked between slices.
    if (options.progress) options.progress(direction, e.bytesTransferred, e.bytesTotal);
    if (ended) {
      if (e.status == 3) return true;
      error = std::string(direction) + " group ended in status " + std::to_string(e.status);
      return false;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      error = std::string(direction) + " timed out";
      return false;
    }
  }
}

}  // namespace

LibraryRunResult runThroughManagers(DriverSession& session, bv_emulator::ServiceEmulator& emu,
                                    const LibraryRunOptions& options) {
  LibraryRunResult result;
  struct stat st;
  if (::stat(options.sourcePath.c_str(), &st) != 0) {
    result.error = "no source file " + options.sourcePath;
    return result;
  }
  result.bytes = static_cast<uint64_t>(st.st_size);
  // Counter and process id together keep bucket, token and file names apart between runs, in this
  // process and in others: the first run of process 4711 gets "1-4711".
  static int s_run = 0;
  const std::string tag = std::to_string(++s_run) + "-" + std::to_string(::getpid());

  for (bool up : {true, false}) {
    if (up) {
      bv_transfers::CUploadManager::Configuration c = session.upload().getConfiguration();
      c.maxConcurrentTransfers = options.concurrency;
      c.minMultipartSize = options.partSize;
      session.upload().setConfiguration(c);
    } else {
      bv_transfers::CTransferManagerBase::Configuration c = session.download().getConfiguration();
      c.maxConcurrentTransfers = options.concurrency;
      c.minMultipartSize = options.partSize;
      session.download().setConfiguration(c);
    }
  }

  const std::string bucketId = emu.addBucket({"lib-" + tag, "tok-" + tag, "INITIALIZED", 0, {}});
  const std::string token = "tok-" + tag;
  // Used as is for an upload in parts; the one-part branch and the download each replace it with
  // an id of their own.
  std::string fileId = emu.addFile(bucketId, {"", "upload.bin", "", "", 0});
  if (options.upload) {
    const int id = session.upload().createGroup(bucketId, "UPLOAD", token, 0);
    bv_transfers::CUploadManager::FileDesc d;
    d.uid = fileId;
    d.fileUrl = wide(fileUrl(options.sourcePath));
    // partSize is also the managers' minMultipartSize, and a file of exactly that size counts as
    // one part here.
    if (result.bytes <= options.partSize) {
      // Sent in one part: the file comes with its upload URL.
      Json::Value req;
      req["token"] = token;
      Json::Value f;
      f["name"] = "upload.bin";
      f["size"] = Json::UInt64(result.bytes);
      req["files"].append(f);
      const auto added = emu.model().addFiles(emu.model().issueAuthToken(3600 * 1000), bucketId, req);
      const Json::Value& entry = added.body["files"][0];
      fileId = d.uid = entry["file"]["id"].asString();
      d.uploadUrl = entry["uploadDetails"]["put"]["url"].asString();
      const Json::Value& headers = entry["uploadDetails"]["put"]["headers"];
      for (const auto& name : headers.getMemberNames()) d.headers.emplace_back(name, headers[name].asString());
    }
    const auto t0 = std::chrono::steady_clock::now();
    session.upload().queueFiles(id, {d});
    session.upload().markQueue(id);
    if (!waitGroup(session, "upload/" + bucketId, "upload", options, result.error)) return result;
    result.uploadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const auto stored = emu.file(bucketId, fileId);
    const bool single = result.bytes <= options.partSize;
    // A one-part upload is not asked for the COMPLETED state; it is judged by the digests and the
    // sum of sizes below.
    if (!stored || (!single && stored->uploadState != "COMPLETED")) {
      result.error = "the service did not complete the upload";
      return result;
    }
    uint64_t offset = 0;
    // Parts are taken in file order, each starting where the one before ended: sizes 5, 5 and 2
    // give offsets 0, 5 and 10. The sum, 12, must then equal the file size, which catches a
    // missing last part that no digest would show.
    for (const auto& part : stored->parts) {
      if (md5OfRange(options.sourcePath, offset, part.size) != part.receivedMd5) {
        result.error = "part " + std::to_string(part.number) + " arrived with another digest";
        return result;
      }
      offset += part.size;
    }
    if (offset != result.bytes) {
      result.error = "the parts do not add up to the file";
      return result;
    }
    result.parts = static_cast<unsigned>(stored->parts.size());
  }
  if (options.download) {
    // The service serves the source itself (an emulator may drop what it
    // received).
    fileId = emu.addFile(bucketId, {"", "payload.bin", "", options.sourcePath, 0});
    ::mkdir(options.downloadDir.c_str(), 0700);
    const auto stored = emu.file(bucketId, fileId);
    const int id = session.download().createGroup(bucketId, "DOWNLOAD", token, 0,
                                                  wide(fileUrl(options.downloadDir)));
    bv_transfers::CDownloadManager::FileDownloadDetails d;
    d.fileId = fileId;
    d.path = wide("payload-" + tag + ".bin");
    d.size = result.bytes;
    d.modified = static_cast<uint64_t>(stored ? stored->modifiedMs : 0);
    d.url = emu.signedDownloadUrl(bucketId, fileId, 3600 * 1000);
    d.expires = static_cast<uint64_t>(bv_emulator::ServiceModel::nowMs() + 3600 * 1000);
    // The emulator's list may hold earlier requests, so their count is taken off afterwards: 12
    // before and 20 after give 8 ranges. A repeated GET counts as well.
    const size_t getsBefore = emu.requests("storage.get").size();
    const auto t0 = std::chrono::steady_clock::now();
    session.download().queueFiles(id, {d});
    if (!waitGroup(session, "download/" + bucketId, "download", options, result.error)) return result;
    result.downloadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    result.ranges = static_cast<unsigned>(emu.requests("storage.get").size() - getsBefore);
    const std::string target = options.downloadDir + "/payload-" + tag + ".bin";
    // On a mismatch the target stays on disk; after a match it is removed.
    if (!sameBytes(options.sourcePath, target)) {
      result.error = "the downloaded bytes differ";
      return result;
    }
    ::unlink(target.c_str());
  }
  // Reached when each half asked for has passed, and also when neither was asked for.
  result.ok = true;
  return result;
}

}  // namespace bv_driver
