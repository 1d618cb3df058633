// bv-bench: moves a generated file through our transfer channels and through
// the tools a user would pick instead, against the service emulator on
// 127.0.0.1, and prints throughput, CPU per GB, peak memory and the
// machine's ceilings measured in the same run. See bench/README.md.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <Poco/File.h>
#include <json/json.h>

#include "BenchFile.h"
#include "BenchProcess.h"
#include "BenchReport.h"
#include "ChannelWorker.h"
#include "NginxServer.h"
#include "bv-emulator/ServiceEmulator.h"

using namespace bv_bench;

namespace {

// Defaults of a full run. main() overwrites them in the order of the arguments; Bench then keeps
// its own constant copy.
struct Options {
  uint64_t size = 1ull << 30;
  std::vector<unsigned> channels = {1, 2, 8};
  unsigned runs = 3;
  uint64_t partSize = 52428800;  // the engine's default multi-part size
  uint64_t bufferSize = 0;       // 0: the speed-driven buffer manager, as the files use
  std::string dir;
  std::string server;  // "nginx" or "emulator"; empty: nginx when installed
  bool quick = false;
  bool reference = true;
  bool progress = false;
  bool keep = false;
  bool uploads = true, downloads = true;
};

int usage() {
  std::cerr << "usage: bv-bench [--quick] [--size N[KiB|MiB|GiB]] [--channels 1,2,8] [--runs R]\n"
               "                [--part-size N] [--buffer-size N] [--server nginx|emulator] [--dir D]\n"
               "                [--no-reference] [--only upload|download] [--progress|--no-progress] [--keep]\n"
               "  --quick: 64 MiB, 2 channels, one upload then one download of ours against the\n"
               "           local emulator, with progress; exit 0 only when the bytes match.\n";
  return 2;
}

// Empty items are skipped, so "1,,8" gives {1, 8}. An item that does not start with a number makes
// std::stoul throw, which main() turns into exit code 2.
std::vector<unsigned> parseList(const std::string& s) {
  std::vector<unsigned> out;
  std::stringstream in(s);
  std::string item;
  while (std::getline(in, item, ','))
    if (!item.empty()) out.push_back(static_cast<unsigned>(std::stoul(item)));
  return out;
}

// The link names the running binary whatever the current folder or PATH, so the worker is the same
// program as its parent. readlink() adds no terminating zero, hence the byte kept back for it.
std::string selfExe() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) throw std::runtime_error("cannot find my own program");
  buf[n] = 0;
  return buf;
}

void writeJson(const std::string& path, const Json::Value& v) {
  std::ofstream out(path, std::ios::trunc);
  Json::StreamWriterBuilder b;
  out << Json::writeString(b, v) << "\n";
}

// A missing file and malformed JSON both give false; the parser's message is dropped.
bool readJson(const std::string& path, Json::Value& out) {
  std::ifstream in(path);
  Json::CharReaderBuilder b;
  std::string errs;
  return in && Json::parseFromStream(b, in, &out, &errs);
}

void mkdirs(const std::string& p) { Poco::File(p).createDirectories(); }

// Throughput and CPU use decimal units, memory binary ones. For example, 2e9 bytes in 4 s of wall
// time with 1 s of CPU give 500 MB/s and 0.5 CPU s/GB, and 51200 KB of peak memory give 50 MiB.
Sample sampleOf(const ProcessCost& c, uint64_t bytes) {
  Sample s;
  s.mbPerSecond = static_cast<double>(bytes) / c.wallSeconds / 1e6;
  s.cpuPerGb = c.cpuSeconds / (static_cast<double>(bytes) / 1e9);
  s.peakMib = static_cast<double>(c.maxRssKb) / 1024.0;
  return s;
}

// Everything a run needs: the file, the emulator, the static server, the
// part layout and its digests.
class Bench {
 public:
  explicit Bench(const Options& o) : m_o(o) {}
  int run();

 private:
  // Must run before any case: it fills the paths, part list, digests and download address that the
  // cases read, and starts the servers.
  void setUp();
  // One multi-part upload on the emulator (a single part when parts is
  // empty): the part URLs and headers, in part order.
  Json::Value initUpload(const std::vector<Part>& parts);
  // Compares what the emulator received with the expected digests, one per part in part order. It
  // sets `why` only when it returns false.
  bool checkUpload(const std::vector<std::string>& digests, std::string& why);

  void oursUpload(unsigned n);
  void oursDownload(unsigned n);
  void curlPartsUpload(unsigned n);
  void curlSingleUpload();
  void aria2Download(unsigned n);
  void rcloneDownload(unsigned n);
  void curlSingleDownload();
  void curlRangesCeiling(unsigned n);
  void md5Ceilings();
  // What one upload part costs beyond its bytes, with one channel.
  void oursPartCost();

  // Runs a download case whose output lands in `out`, checks it, records it.
  void recordDownload(const CaseKey& key, const ProcessCost& c, const std::string& out);
  void recordSample(const CaseKey& key, const Sample& s) {
    m_report.add(key, s);
    char line[160];
    std::snprintf(line, sizeof line, "  %-40s %7.0f MB/s  %.2f CPU s/GB  %.1f MiB", key.label.c_str(),
                  s.mbPerSecond, s.cpuPerGb, s.peakMib);
    say(line);
  }
  void recordFailure(const CaseKey& key, const std::string& why) {
    m_report.addFailure(key, why);
    say("  " + key.label + " FAILED: " + why);
  }
  // Runs one job in a child process. `s` is filled only on success and `why` only on failure.
  bool runWorker(const Json::Value& job, const std::string& log, Sample& s, std::string& why);
  void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }

  const Options m_o;
  Report m_report;
  std::string m_dir, m_src, m_filesDir, m_outDir, m_partsDir, m_log;
  bv_emulator::ServiceEmulator m_emu;
  NginxServer m_nginx;
  bool m_useNginx = false;
  // Download address on the emulator, used by our channels, aria2c and curl; rclone goes to nginx
  // instead.
  std::string m_restUrl;
  std::vector<Part> m_parts;
  // One digest for each entry of m_parts, in the same order; stays empty when uploads are off.
  std::vector<std::string> m_partDigests;
  // Needed only by the single PUT of curl, so it is computed only when both uploads and reference
  // tools are on.
  std::string m_wholeDigest;
  // Numbers the job files, so that no two worker runs of one benchmark share a job, result or
  // application folder.
  unsigned m_jobSeq = 0;
};

// The order matters: the source file must exist before it is hashed, cut into parts and served,
// and nginx must be up before the emulator starts, because the emulator's options carry the
// redirect address with nginx's port.
void Bench::setUp() {
  m_dir = m_o.dir;
  if (m_dir.empty()) {
    // mkdtemp() writes the final name into this buffer, so it has to be a writable array.
    char tmpl[] = "/tmp/bv-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    m_dir = tmpl;
  }
  m_filesDir = m_dir + "/files";
  m_outDir = m_dir + "/out";
  m_partsDir = m_dir + "/parts";
  for (const auto& d : {m_filesDir, m_outDir, m_partsDir, m_dir + "/nginx", m_dir + "/jobs"}) mkdirs(d);
  m_src = m_filesDir + "/source.bin";
  m_log = m_dir + "/tools.log";
  say("work folder " + m_dir);
  say("generating " + std::to_string(m_o.size) + " bytes");
  generateFile(m_src, m_o.size, 20240601);

  // An explicit "nginx" is taken without asking whether it is installed; start() throws if it is
  // not. With no --server, a quick run stays on the emulator and other runs use nginx when it is
  // available.
  m_useNginx = m_o.server == "nginx" || (m_o.server.empty() && !m_o.quick && NginxServer::available());
  bv_emulator::EmulatorOptions eo;
  eo.keepUploads = false;  // hashed as they arrive, on the connection's thread, then dropped
  if (m_useNginx) {
    // Only the folder with source.bin is served; the output, parts and job folders lie beside it,
    // not under it.
    m_nginx.start(m_filesDir, m_dir + "/nginx");
    eo.storageRedirectBase = m_nginx.baseUrl();
    say("nginx on " + m_nginx.baseUrl() + ", reached through the emulator's download redirect");
  }
  m_emu.start(eo);
  bv_emulator::SeedBucket b;
  b.id = "b1";
  b.token = "t1";
  b.files.push_back({"f1", "source.bin", "", m_src, 0});
  // Target of all uploads: initUpload() and checkUpload() refer to it by the id "fu", while
  // downloads read "f1".
  b.files.push_back({"fu", "upload.bin", "", "", 0});
  m_emu.addBucket(b);
  m_restUrl = m_emu.restDownloadUrl("b1", "f1", "t1");
  say("emulator on " + m_emu.baseUrl() + (m_useNginx ? "" : ", serving the downloads itself"));

  m_parts = splitIntoParts(m_o.size, m_o.partSize);
  if (m_o.uploads) {
    // hardware_concurrency() may return 0 when the count is unknown, so at least one thread is
    // asked for.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    m_partDigests = partDigests(m_src, m_parts, cores);
    if (m_o.reference) {
      // Treats the whole file as a single part, which gives the digest to expect from a one-part
      // upload.
      m_wholeDigest = partDigests(m_src, {{0, m_o.size}}, 1)[0];
      // curl -T sends a whole file, so each part needs a file of its own. The names count from 1
      // like the part numbers: m_parts[0] is part-1.bin.
      for (size_t i = 0; i < m_parts.size(); ++i)
        copyRange(m_src, m_parts[i], m_partsDir + "/part-" + std::to_string(i + 1) + ".bin");
    }
  }
  // Done before the first case, so that writing back the set-up files does not compete with the
  // timed transfers.
  say("flushing the set-up files to the device");
  flushToDevice(m_src);
  if (m_o.uploads && m_o.reference)
    for (size_t i = 0; i < m_parts.size(); ++i) flushToDevice(m_partsDir + "/part-" + std::to_string(i + 1) + ".bin");
}

void Bench::oursPartCost() {
  // Tiny parts cost almost nothing but what every part pays (the exchange's
  // waits, the state rows, the channel's thread); the difference of two
  // runs of the worker leaves its own start and end out.
  const uint64_t kTiny = 4096;
  const unsigned kFew = 8, kMany = 40;
  double seconds[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    const unsigned count = k == 0 ? kFew : kMany;
    std::vector<Part> parts;
    // Parts lie back to back from the start of the source file: offsets 0, 4096, 8192 and so on,
    // up to byte 163840 in the run with 40 parts.
    for (unsigned i = 0; i < count; ++i) parts.push_back({uint64_t(i) * kTiny, kTiny});
    Json::Value details = initUpload(parts);
    Json::Value job;
    job["mode"] = "upload";
    job["file"] = m_src;
    job["size"] = Json::UInt64(kTiny * count);
    job["channels"] = 1;
    for (Json::ArrayIndex i = 0; i < details.size(); ++i) {
      Json::Value p;
      p["offset"] = Json::UInt64(parts[i].offset);
      p["size"] = Json::UInt64(parts[i].size);
      p["url"] = details[i]["url"];
      p["headers"] = details[i]["headers"];
      job["parts"].append(p);
    }
    Sample s;
    std::string why;
    // One failed run ends the measurement, because a cost needs both times.
    if (!runWorker(job, m_log, s, why)) {
      m_report.addFailure({"upload", 1, "per-part fixed cost", true}, why);
      return;
    }
    seconds[k] = s.workerSeconds;
  }
  // Both runs share the same start and end cost, so it cancels out. For example, 0.10 s for 8
  // parts and 0.42 s for 40 leave 0.32 s over 32 parts, or 10 ms per part.
  const double ms = (seconds[1] - seconds[0]) / (kMany - kFew) * 1e3;
  m_report.addPartCost(ms);
  char line[120];
  std::snprintf(line, sizeof line, "  ours: fixed cost of one upload part        %7.2f ms", ms);
  say(line);
}

Json::Value Bench::initUpload(const std::vector<Part>& parts) {
  Json::Value req;
  req["token"] = "t1";
  uint64_t total = 0;
  for (const Part& p : parts) total += p.size;
  // Without parts the request announces the whole file. Otherwise it announces the sum of the
  // parts, which for oursPartCost() is far less than the file.
  req["size"] = Json::UInt64(parts.empty() ? m_o.size : total);
  for (size_t i = 0; i < parts.size(); ++i) {
    Json::Value p;
    p["number"] = static_cast<unsigned>(i + 1);
    p["size"] = Json::UInt64(parts[i].size);
    req["parts"].append(p);
  }
  // Calls the emulator's model directly, in this process and before the measured child starts, so
  // the set-up of an upload is not part of its figures.
  auto a = m_emu.model().initializeMultipart("b1", "fu", req, false);
  if (a.status != 200) throw std::runtime_error("multipart initialise failed: " + a.body.toStyledString());
  return a.body["partUploadDetails"];
}

bool Bench::checkUpload(const std::vector<std::string>& digests, std::string& why) {
  auto f = m_emu.file("b1", "fu");
  // The counts are compared first, so the loop below can index both lists with i.
  if (!f || f->parts.size() != digests.size()) {
    why = "part count differs";
    return false;
  }
  for (size_t i = 0; i < digests.size(); ++i) {
    const auto& p = f->parts[i];
    // A part must be marked as uploaded, have its full length and match its digest. The first part
    // that does not is the one reported.
    if (!p.uploaded || p.received != p.size || p.receivedMd5 != digests[i]) {
      why = "part " + std::to_string(p.number) + ": " + (p.uploaded ? "bytes differ" : "not uploaded");
      return false;
    }
  }
  return true;
}

bool Bench::runWorker(const Json::Value& jobIn, const std::string& log, Sample& s, std::string& why) {
  Json::Value job = jobIn;
  // The first job gets 1.json, 1-result.json and the folder 1-app, all under the jobs folder.
  const std::string base = m_dir + "/jobs/" + std::to_string(++m_jobSeq);
  job["appDir"] = base + "-app";
  job["resultFile"] = base + "-result.json";
  job["progress"] = m_o.progress;
  job["bufferSize"] = Json::UInt64(m_o.bufferSize);
  mkdirs(base + "-app");
  writeJson(base + ".json", job);
  ProcessCost c = runOne({selfExe(), "--worker", base + ".json"}, log, m_o.progress);
  Json::Value r;
  const bool haveResult = readJson(base + "-result.json", r);
  if (!m_o.keep) Poco::File(base + "-app").remove(true);  // --keep: the log stays for a look
  // Success takes three things: the process ended well, its result file could be read, and the
  // worker itself reported "ok".
  if (!c.ok || !haveResult || !r["ok"].asBool()) {
    // The worker's own reason says more than an exit status, so it comes first; the process
    // failure stands in when there is no result or its reason is empty.
    why = haveResult ? r["failure"].asString() : c.failure;
    if (why.empty()) why = c.failure;
    return false;
  }
  // The rates assume that the job moved m_o.size bytes. The jobs of oursPartCost() are smaller, so
  // it reads only workerSeconds, never the rates.
  s = sampleOf(c, m_o.size);
  s.logLines = r["logLines"].asUInt64();
  s.logBytes = r["logBytes"].asUInt64();
  s.progressEvents = r["progressEvents"].asUInt64();
  s.workerSeconds = r["seconds"].asDouble();
  return true;
}

void Bench::oursUpload(unsigned n) {
  CaseKey key{"upload", n, "ours: " + std::to_string(n) + " upload channel" + (n > 1 ? "s" : ""), true};
  // Each run starts a new multipart upload. Its details come back in part order, which is why the
  // loop below can pair details[i] with m_parts[i].
  Json::Value details = initUpload(m_parts);
  Json::Value job;
  job["mode"] = "upload";
  job["file"] = m_src;
  job["size"] = Json::UInt64(m_o.size);
  job["channels"] = n;
  for (Json::ArrayIndex i = 0; i < details.size(); ++i) {
    Json::Value p;
    p["offset"] = Json::UInt64(m_parts[i].offset);
    p["size"] = Json::UInt64(m_parts[i].size);
    p["url"] = details[i]["url"];
    p["headers"] = details[i]["headers"];
    job["parts"].append(p);
  }
  Sample s;
  std::string why;
  // The digests are checked after the child has ended, outside its measured time, and only if it
  // succeeded, so `why` keeps the first failure.
  if (runWorker(job, m_log, s, why) && checkUpload(m_partDigests, why)) {
    recordSample(key, s);
  } else {
    recordFailure(key, why);
  }
}

void Bench::oursDownload(unsigned n) {
  CaseKey key{"download", n, "ours: " + std::to_string(n) + " download channel" + (n > 1 ? "s" : ""), true};
  const std::string out = m_outDir + "/ours.bin";
  Json::Value job;
  job["mode"] = "download";
  job["file"] = out;
  job["size"] = Json::UInt64(m_o.size);
  job["channels"] = n;
  job["url"] = m_restUrl;
  // A download is split by the number of channels, unlike an upload, whose parts follow partSize
  // whatever the channel count.
  for (const auto& r : splitIntoRanges(m_o.size, n)) {
    Json::Value p;
    p["offset"] = Json::UInt64(r.offset);
    p["size"] = Json::UInt64(r.size);
    job["parts"].append(p);
  }
  Sample s;
  std::string why;
  const bool ok = runWorker(job, m_log, s, why) && sameContent(m_src, out, why);
  ::unlink(out.c_str());
  if (ok) {
    recordSample(key, s);
  } else {
    recordFailure(key, why);
  }
}

// The tool has already finished when this is called, so the comparison adds nothing to its
// figures. The output is deleted on success and on failure, so a later run can't be checked
// against an old file.
void Bench::recordDownload(const CaseKey& key, const ProcessCost& c, const std::string& out) {
  std::string why = c.failure;
  const bool ok = c.ok && sameContent(m_src, out, why);
  ::unlink(out.c_str());
  if (ok) {
    Sample s = sampleOf(c, m_o.size);
    recordSample(key, s);
  } else {
    recordFailure(key, why + " (see " + m_log + ")");
  }
}

void Bench::curlPartsUpload(unsigned n) {
  CaseKey key{"upload", n, std::to_string(n) + " parallel curl -T of the parts", false};
  Json::Value details = initUpload(m_parts);
  // Part k goes to process k mod n; each process keeps its connection.
  std::vector<std::vector<std::string>> cmds(std::min<size_t>(n, m_parts.size()));
  for (auto& c : cmds) c = {"curl", "-sS", "--fail"};
  for (Json::ArrayIndex i = 0; i < details.size(); ++i) {
    // With 5 parts and 2 processes, the first sends parts 1, 3 and 5 and the second 2 and 4. There
    // are never more processes than parts, so none is left without a transfer.
    auto& c = cmds[i % cmds.size()];
    // curl pairs each -o with one address, so every part brings its own; a single one would cover
    // just the first transfer.
    for (const std::string& a : {std::string("-T"), m_partsDir + "/part-" + std::to_string(i + 1) + ".bin",
                                 details[i]["url"].asString(), std::string("-o"), std::string("/dev/null")})
      c.push_back(a);
  }
  ProcessCost c = runTogether(cmds, m_log);
  std::string why = c.failure;
  if (c.ok && checkUpload(m_partDigests, why)) {
    Sample s = sampleOf(c, m_o.size);
    recordSample(key, s);
    // Turns MB/s back into bytes per second, the unit in which curlRangesCeiling() also hands over
    // its ceiling.
    m_report.addCeiling(std::to_string(n) + " parallel curl -T part uploads (emulator hashing)",
                        s.mbPerSecond * 1e6);
  } else {
    recordFailure(key, why);
  }
}

void Bench::curlSingleUpload() {
  // Channel count 0 marks the cases that do not depend on --channels; curlSingleDownload() uses it
  // too.
  CaseKey key{"upload", 0, "curl -T, single PUT", false};
  Json::Value details = initUpload({{0, m_o.size}});
  ProcessCost c =
      runOne({"curl", "-sS", "--fail", "-T", m_src, details[0]["url"].asString(), "-o", "/dev/null"}, m_log);
  std::string why = c.failure;
  if (c.ok && checkUpload({m_wholeDigest}, why)) {
    Sample s = sampleOf(c, m_o.size);
    recordSample(key, s);
  } else {
    recordFailure(key, why);
  }
}

void Bench::aria2Download(unsigned n) {
  const std::string ns = std::to_string(n);
  CaseKey key{"download", n, "aria2c -x " + ns + " -s " + ns, false};
  recordDownload(key,
                 runOne({"aria2c", "-x", ns, "-s", ns, "-d", m_outDir, "-o", "aria2.bin", "--allow-overwrite=true",
                         "--auto-file-renaming=false", "--console-log-level=warn", "--summary-interval=0",
                         m_restUrl},
                        m_log),
                 m_outDir + "/aria2.bin");
}

// Needs nginx to be running, since the address comes from m_nginx; run() skips this case when the
// emulator serves the downloads.
void Bench::rcloneDownload(unsigned n) {
  const std::string ns = std::to_string(n);
  CaseKey key{"download", n, "rclone --multi-thread-streams " + ns, false};
  // The http backend HEADs the file under a base URL, so it goes to nginx
  // directly; the redirect costs the others a millisecond. rclone caps its
  // streams at size / cutoff (and divides by a cutoff of 0).
  recordDownload(key,
                 runOne({"rclone", "copyto", "--config", m_dir + "/rclone.conf", "--http-url", m_nginx.baseUrl() + "/",
                         ":http:source.bin", m_outDir + "/rclone.bin", "--multi-thread-streams", ns,
                         "--multi-thread-cutoff", "1M", "-q"},
                        m_log),
                 m_outDir + "/rclone.bin");
}

void Bench::curlSingleDownload() {
  CaseKey key{"download", 0, "curl, single stream", false};
  // -L is needed because the emulator may answer with a redirect to nginx.
  recordDownload(key, runOne({"curl", "-sS", "--fail", "-L", "-o", m_outDir + "/curl.bin", m_restUrl}, m_log),
                 m_outDir + "/curl.bin");
}

void Bench::curlRangesCeiling(unsigned n) {
  std::vector<std::vector<std::string>> cmds;
  // HTTP ranges include their last byte, hence the - 1: offset 0 with size 100 becomes "0-99".
  for (const auto& r : splitIntoRanges(m_o.size, n))
    cmds.push_back({"curl", "-sS", "--fail", "-L", "-r",
                    std::to_string(r.offset) + "-" + std::to_string(r.offset + r.size - 1), "-o", "/dev/null",
                    m_restUrl});
  ProcessCost c = runTogether(cmds, m_log);
  // The bytes go to /dev/null, so there is no content to compare and no disk write in the figure;
  // it is reported as a ceiling, not as a case.
  if (c.ok)
    m_report.addCeiling(std::to_string(n) + " parallel curl -r range downloads (to /dev/null)",
                        static_cast<double>(m_o.size) / c.wallSeconds);
  else
    m_report.addFailure({"download", n, "curl -r ceiling", false}, c.failure);
}

void Bench::md5Ceilings() {
  m_report.addCeiling("MD5 of the file on one core, Poco MD5Engine", md5SpeedPoco(m_src));
  m_report.addCeiling("MD5 of the file on one core, OpenSSL (the channels')", md5SpeedOpenSsl(m_src));
}

// Returns the exit code: 0 when all went well, 1 when a case failed, 3 when the channels are not
// built in, even if a reference case failed too. Exceptions pass to main(), which returns 2.
int Bench::run() {
  setUp();
  const bool ours = channelsBuiltIn();
  if (!ours) say("NOTE: built without the transfer channels: our cases are skipped (hook in bench/ChannelWorker.cpp)");
  const bool haveAria2 = !findProgram("aria2c").empty(), haveRclone = !findProgram("rclone").empty(),
             haveCurl = !findProgram("curl").empty();
  if (m_o.reference && (!haveAria2 || !haveRclone || !haveCurl))
    say("NOTE: some reference tools are missing (scripts/install-deps installs them)");

  // Every round goes through all cases, so a slow change in the machine's state spreads over them
  // instead of hitting the runs of one case.
  for (unsigned round = 1; round <= m_o.runs; ++round) {
    say("round " + std::to_string(round) + " of " + std::to_string(m_o.runs));
    if (m_o.reference) md5Ceilings();
    if (ours && m_o.uploads) oursPartCost();
    for (unsigned n : m_o.channels) {
      if (m_o.uploads) {
        if (ours) oursUpload(n);
        if (m_o.reference && haveCurl) curlPartsUpload(n);
      }
      if (m_o.downloads) {
        if (ours) oursDownload(n);
        if (m_o.reference && haveAria2) aria2Download(n);
        if (ours && m_o.reference) oursDownload(n);  // ours again between two references
        if (m_o.reference && haveRclone && m_useNginx) rcloneDownload(n);
        if (m_o.reference && haveCurl) curlRangesCeiling(n);
      }
    }
    // These cases use a single stream, so they run once per round, outside the loop over channel
    // counts.
    if (m_o.reference && haveCurl) {
      if (m_o.uploads) curlSingleUpload();
      if (m_o.downloads) curlSingleDownload();
    }
  }

  std::string title = std::to_string(m_o.size) + " bytes on 127.0.0.1, " + std::to_string(m_o.runs) +
                      " run(s) per case; downloads from " +
                      (m_useNginx ? "nginx through the emulator's redirect" : "the emulator") +
                      "; uploads to the emulator in parts of " + std::to_string(m_o.partSize) + " bytes; " +
                      std::to_string(std::thread::hardware_concurrency()) + " cores";
  m_report.print(title, m_o.channels);
  // Both servers stop before the work folder goes, because nginx keeps its configuration and logs
  // in it.
  m_nginx.stop();
  m_emu.stop();
  if (!m_o.keep) Poco::File(m_dir).remove(true);
  if (!ours) return 3;
  return m_report.failed() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  Options o;
  bool progressSet = false;
  try {
    for (int i = 1; i < argc; ++i) {
      std::string a = argv[i];
      // Takes the following argument and moves i past it, so that a value is not read as an option
      // in the next turn.
      auto next = [&]() -> std::string {
        if (i + 1 >= argc) throw std::invalid_argument("missing value for " + a);
        return argv[++i];
      };
      // The child started by runWorker() leaves here and never builds a Bench.
      if (a == "--worker") return runChannelWorker(next());
      // Sets several options at once, and later arguments still win: "--quick --runs 5" does 5
      // runs, "--runs 5 --quick" only one.
      if (a == "--quick") {
        o.quick = true;
        o.size = 64ull << 20;
        o.channels = {2};
        o.runs = 1;
        o.reference = false;
      } else if (a == "--size") {
        o.size = parseSize(next());
        if (o.size == 0) throw std::invalid_argument("bad size");
      } else if (a == "--channels") {
        o.channels = parseList(next());
        if (o.channels.empty()) throw std::invalid_argument("bad channel list");
      } else if (a == "--runs") o.runs = static_cast<unsigned>(std::stoul(next()));
      else if (a == "--part-size") o.partSize = parseSize(next());
      else if (a == "--buffer-size") o.bufferSize = parseSize(next());
      else if (a == "--server") o.server = next();
      else if (a == "--dir") o.dir = next();
      else if (a == "--no-reference") o.reference = false;
      else if (a == "--progress") o.progress = progressSet = true;
      else if (a == "--no-progress") {
        o.progress = false;
        progressSet = true;
      } else if (a == "--keep") o.keep = true;
      else if (a == "--only") {
        std::string w = next();
        // Any other word leaves both false, which the check below rejects.
        o.uploads = w == "upload";
        o.downloads = w == "download";
        if (!o.uploads && !o.downloads) throw std::invalid_argument("--only upload|download");
      } else return usage();
    }
    if (o.server != "" && o.server != "nginx" && o.server != "emulator") return usage();
    // Decided after the loop, so that --no-progress counts whether it stands before or after
    // --quick.
    if (o.quick && !progressSet) o.progress = true;
    // A part size of 0 falls back to the default, because the file can't be split into empty
    // parts.
    if (o.partSize == 0) o.partSize = 52428800;
    // If run() throws, the Bench is destroyed on the way to the handler, and its NginxServer
    // member stops its child process.
    return Bench(o).run();
  } catch (const std::exception& e) {
    std::cerr << "bv-bench: " << e.what() << "\n";
    return 2;
  }
}
