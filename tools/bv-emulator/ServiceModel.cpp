/*
 * Answers the calls of an emulated upload service from in-memory maps of users, tokens and
 * buckets, with file bytes kept on disk. A client gets an auth token, creates a bucket and adds
 * files. It then sends bytes to signed URLs, either as one PUT or as parts opened by
 * initializeMultipart and joined by completeMultipart. A storage PUT is split into beginPartUpload
 * and endPartUpload, so the lock is free while the body travels. Private helpers expect the caller
 * to hold the mutex, which is not recursive, so code that holds it must not call a public method
 * that locks.
 */
#include "bv-emulator/ServiceModel.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

#include <Poco/DigestEngine.h>
#include <Poco/File.h>
#include <Poco/HMACEngine.h>
#include <Poco/SHA1Engine.h>
#include <Poco/URI.h>

namespace bv_emulator {

namespace {

// The statuses fileStatus accepts, matched exactly and with case. CANCELLED is valid for a file
// but not for a bucket.
const char* const kFileStatuses[] = {"INITIALIZED", "UPLOADING", "SYNCING", "COMPLETED", "CANCELLED", "DELETED", "EXPIRED"};
const char* const kBucketStatuses[] = {"INITIALIZED", "UPLOADING", "SYNCING", "COMPLETED", "EXPIRED", "DELETED"};

// N is deduced from the array, so a status can be added to a list without keeping a separate count
// in step.
template <size_t N>
bool oneOf(const std::string& s, const char* const (&list)[N]) {
  for (const char* x : list)
    if (s == x) return true;
  return false;
}

// The code appears both as the HTTP status and in the body: error(404, "no such file") gives
// status 404 and {"error": {"code": 404, "message": "no such file"}}.
ServiceModel::Answer error(int status, const std::string& message) {
  ServiceModel::Answer a;
  a.status = status;
  a.body["error"]["code"] = status;
  a.body["error"]["message"] = message;
  return a;
}

// Reading through a const Json::Value yields null for a missing key instead of inserting it.
// Missing and non-string members therefore both come back as "", and callers compare that like any
// other text.
std::string textOf(const Json::Value& v, const char* key) {
  const Json::Value& m = v[key];
  return m.isString() ? m.asString() : "";
}

// Returns two digits per byte, so randomHex(12) is 24 characters long. The byte 0xa7 gives 'a'
// from the high four bits and '7' from the low four.
std::string randomHex(size_t bytes) {
  // One generator per thread, so calls from different threads share no generator state.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes; ++i) {
    unsigned v = static_cast<unsigned>(rng() & 0xff);
    out += kHex[v >> 4];
    out += kHex[v & 0xf];
  }
  return out;
}

}  // namespace

// Uses the wall clock, because expiry times are exchanged with clients and tests as milliseconds
// since the epoch. A change of the system clock therefore moves what counts as expired.
int64_t ServiceModel::nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Each instance draws its own signing secret, so signed URLs are meant to be checked by the same
// instance that issued them.
ServiceModel::ServiceModel() : m_secret(randomHex(16)) {}

// Only a folder made by storageDirLocked is deleted; one given to setStorageDir is left alone.
// Errors are swallowed because an exception leaving a destructor would end the program.
ServiceModel::~ServiceModel() {
  if (!m_ownedTempDir.empty()) {
    try {
      Poco::File(m_ownedTempDir).remove(true);
    } catch (...) {
    }
  }
}

void ServiceModel::setStorageDir(const std::string& dir) {
  std::lock_guard<std::mutex> lock(m_mtx);
  // Created before the member changes, so a failure here throws and leaves the previous folder in
  // use. Files already stored keep their full paths and are still found after a switch.
  Poco::File(dir).createDirectories();
  m_storageDir = dir;
}

// Read when a PUT begins and again when a multi-part upload completes, so it is best set before
// uploads start.
void ServiceModel::setKeepUploads(bool keep) {
  std::lock_guard<std::mutex> lock(m_mtx);
  m_keepUploads = keep;
}

bool ServiceModel::keepUploads() const {
  std::lock_guard<std::mutex> lock(m_mtx);
  return m_keepUploads;
}

std::string ServiceModel::storageDir() {
  std::lock_guard<std::mutex> lock(m_mtx);
  return storageDirLocked();
}

// Makes the folder on first need and remembers it twice: m_storageDir says where to write,
// m_ownedTempDir says what the destructor must remove.
std::string ServiceModel::storageDirLocked() {
  if (m_storageDir.empty()) {
    // A writable array, since mkdtemp replaces the X characters in place with the name it picked.
    char tmpl[] = "/tmp/bv-emulator-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("cannot make the storage folder");
    m_storageDir = tmpl;
    m_ownedTempDir = tmpl;
  }
  return m_storageDir;
}

// Applies to URLs signed from now on. The signature covers only method, path and expiry, so URLs
// handed out earlier still verify after a change.
void ServiceModel::setBaseUrl(const std::string& baseUrl) {
  std::lock_guard<std::mutex> lock(m_mtx);
  m_baseUrl = baseUrl;
}

std::string ServiceModel::baseUrl() const {
  std::lock_guard<std::mutex> lock(m_mtx);
  return m_baseUrl;
}

void ServiceModel::setUrlLifetimeMs(int64_t ms) {
  std::lock_guard<std::mutex> lock(m_mtx);
  m_urlLifetimeMs = ms;
}

void ServiceModel::setStorageRedirectBase(const std::string& base) {
  std::lock_guard<std::mutex> lock(m_mtx);
  m_storageRedirectBase = base;
  while (!m_storageRedirectBase.empty() && m_storageRedirectBase.back() == '/') m_storageRedirectBase.pop_back();
}

std::string ServiceModel::storageRedirectBase() const {
  std::lock_guard<std::mutex> lock(m_mtx);
  return m_storageRedirectBase;
}

// All prefixes share one counter, so a fresh model might give b-1, then f-2, then content-3. The
// numbers show creation order across kinds, not a count per kind.
std::string ServiceModel::newId(const char* prefix) { return prefix + std::to_string(m_nextId++); }

void ServiceModel::addUser(const std::string& userId, const std::string& password) {
  std::lock_guard<std::mutex> lock(m_mtx);
  m_users[userId] = password;
}

// A negative lifetime gives a token that has already expired, which is handy for testing the 401
// answers.
std::string ServiceModel::issueAuthToken(int64_t lifetimeMs) {
  std::lock_guard<std::mutex> lock(m_mtx);
  std::string token = "auth-" + randomHex(12);
  m_authTokens[token] = nowMs() + lifetimeMs;
  return token;
}

void ServiceModel::addAuthToken(const std::string& token, int64_t expiresMs) {
  std::lock_guard<std::mutex> lock(m_mtx);
  m_authTokens[token] = expiresMs;
}

// Reusing an existing bucket id replaces that bucket and drops its files. Empty id and token
// fields are filled in here, and the stored id is returned.
std::string ServiceModel::addBucket(const SeedBucket& seed) {
  std::lock_guard<std::mutex> lock(m_mtx);
  Bucket b;
  b.info.id = seed.id.empty() ? newId("b-") : seed.id;
  b.info.token = seed.token.empty() ? "tok-" + randomHex(12) : seed.token;
  b.info.status = seed.status;
  b.info.expiresMs = seed.expiresMs;
  // std::move is only a cast, so the id is still intact when it is used as the key. The reference
  // stays valid while files are added, because map elements do not move.
  Bucket& stored = m_buckets[b.info.id] = std::move(b);
  for (const auto& f : seed.files) addFileLocked(stored, f);
  return stored.info.id;
}

std::string ServiceModel::addFile(const std::string& bucketId, const SeedFile& seed) {
  std::lock_guard<std::mutex> lock(m_mtx);
  Bucket* b = findBucket(bucketId);
  // An unknown bucket throws here, while setBucketStatus and setBucketExpiry silently ignore one.
  if (!b) throw std::invalid_argument("no bucket " + bucketId);
  return addFileLocked(*b, seed);
}

// Needs m_mtx held, and b must be an element of m_buckets. A failure to write the content throws
// before the bucket is touched, so no half-made file is listed.
std::string ServiceModel::addFileLocked(Bucket& b, const SeedFile& seed) {
  File f;
  f.info.id = seed.id.empty() ? newId("f-") : seed.id;
  f.info.bucketId = b.info.id;
  f.info.name = seed.name.empty() ? f.info.id : seed.name;
  f.info.modifiedMs = seed.modifiedMs ? seed.modifiedMs : nowMs();
  // A source path wins over content when a seed has both. The size is read once here, so the file
  // on disk should not change afterwards.
  if (!seed.sourcePath.empty()) {
    f.info.contentPath = seed.sourcePath;
    f.info.size = Poco::File(seed.sourcePath).getSize();
  } else {
    // Named by a counter, never by a client-given id.
    f.info.contentPath = storageDirLocked() + "/" + newId("content-") + ".bin";
    std::ofstream out(f.info.contentPath, std::ios::binary | std::ios::trunc);
    out.write(seed.content.data(), static_cast<std::streamsize>(seed.content.size()));
    if (!out) throw std::runtime_error("cannot write " + f.info.contentPath);
    f.info.size = seed.content.size();
  }
  // Copied because f is moved into the map before the id is returned.
  const std::string id = f.info.id;
  // Must run before the insert below, which would make count() true. Seeding the same id again
  // replaces the file but keeps its place in fileIds without a duplicate.
  if (!b.files.count(id)) b.info.fileIds.push_back(id);
  b.files[id] = std::move(f);
  return id;
}

// Stores the text unchecked, unlike updateBucketStatus, so a test can force any state. Setting
// "EXPIRED" makes file calls fail with 403 even when the expiry lies ahead.
void ServiceModel::setBucketStatus(const std::string& bucketId, const std::string& status) {
  std::lock_guard<std::mutex> lock(m_mtx);
  if (Bucket* b = findBucket(bucketId)) b->info.status = status;
}

void ServiceModel::setBucketExpiry(const std::string& bucketId, int64_t expiresMs) {
  std::lock_guard<std::mutex> lock(m_mtx);
  if (Bucket* b = findBucket(bucketId)) b->info.expiresMs = expiresMs;
}

// Takes no lock itself, because each add call locks the mutex and holding it here would deadlock.
// Other threads can therefore see a partly seeded model. Auth tokens from JSON get expiry 0 and
// never run out.
void ServiceModel::seedFromJson(const Json::Value& v) {
  for (const auto& u : v["users"]) addUser(u["userId"].asString(), u["password"].asString());
  for (const auto& t : v["authTokens"]) addAuthToken(t.asString(), 0);
  for (const auto& jb : v["buckets"]) {
    SeedBucket sb;
    sb.id = jb.get("id", "").asString();
    sb.token = jb.get("token", "").asString();
    sb.status = jb.get("status", "INITIALIZED").asString();
    sb.expiresMs = jb.get("expires", 0).asInt64();
    // A bucket without "files" yields a null value, which iterates zero times.
    for (const auto& jf : jb["files"]) {
      SeedFile sf;
      sf.id = jf.get("id", "").asString();
      sf.name = jf.get("name", "").asString();
      sf.content = jf.get("content", "").asString();
      sf.sourcePath = jf.get("path", "").asString();
      sf.modifiedMs = jf.get("modified", 0).asInt64();
      sb.files.push_back(sf);
    }
    addBucket(sb);
  }
}

// The pointer refers into m_buckets, so use it only while the lock is held.
ServiceModel::Bucket* ServiceModel::findBucket(const std::string& id) {
  auto it = m_buckets.find(id);
  return it == m_buckets.end() ? nullptr : &it->second;
}

// Expiry is worked out on each read and not stored, so moving expiresMs later makes an expired
// bucket usable again. DELETED wins over expiry. With expiresMs 1000 the bucket is still valid at
// 1000 and expired at 1001.
std::string ServiceModel::effectiveStatus(const Bucket& b) const {
  if (b.info.status != "DELETED" && b.info.expiresMs != 0 && nowMs() > b.info.expiresMs) return "EXPIRED";
  return b.info.status;
}

// Returns a copy that later changes do not reach, with the stored status replaced by the effective
// one.
std::optional<BucketInfo> ServiceModel::bucket(const std::string& bucketId) const {
  std::lock_guard<std::mutex> lock(m_mtx);
  auto it = m_buckets.find(bucketId);
  if (it == m_buckets.end()) return std::nullopt;
  BucketInfo info = it->second.info;
  info.status = effectiveStatus(it->second);
  return info;
}

std::optional<FileInfo> ServiceModel::file(const std::string& bucketId, const std::string& fileId) const {
  std::lock_guard<std::mutex> lock(m_mtx);
  auto it = m_buckets.find(bucketId);
  if (it == m_buckets.end()) return std::nullopt;
  auto f = it->second.files.find(fileId);
  if (f == it->second.files.end()) return std::nullopt;
  FileInfo info = f->second.info;
  // Upload data is kept beside FileInfo and merged only into this snapshot. The map walk gives the
  // parts in number order.
  info.uploadId = f->second.upload.id;
  info.uploadState = f->second.upload.state;
  for (const auto& p : f->second.upload.parts) info.parts.push_back(p.second);
  // The single PUT target is reported only when there are no multi-part parts. Seeded files have
  // number 0 there and so report no part.
  if (f->second.upload.parts.empty() && f->second.single.number != 0) info.parts.push_back(f->second.single);
  return info;
}

// Signs the text "METHOD path expiry", for example "PUT /storage/upload/b-1/f-2/single/1 5000". A
// URL signed for GET therefore does not verify for PUT, nor for another path or expiry.
std::string ServiceModel::signedUrlLocked(const std::string& method, const std::string& path, int64_t expiresMs) const {
  Poco::HMACEngine<Poco::SHA1Engine> hmac(m_secret);
  hmac.update(method + " " + path + " " + std::to_string(expiresMs));
  return m_baseUrl + path + "?expires=" + std::to_string(expiresMs) +
         "&signature=" + Poco::DigestEngine::digestToHex(hmac.digest());
}

std::string ServiceModel::signedUrl(const std::string& method, const std::string& path, int64_t expiresMs) const {
  std::lock_guard<std::mutex> lock(m_mtx);
  return signedUrlLocked(method, path, expiresMs);
}

// Does not look the file up, so a URL for an unknown id can be made; contentFor gives the 404 when
// asked for it. A negative lifetime gives an expired URL.
std::string ServiceModel::downloadUrl(const std::string& bucketId, const std::string& fileId, int64_t lifetimeMs) const {
  std::lock_guard<std::mutex> lock(m_mtx);
  return signedUrlLocked("GET", "/storage/download/" + bucketId + "/" + fileId, nowMs() + lifetimeMs);
}

// Signs the same method, path and expiry again and compares the results. The signature is judged
// before the time, so an altered expiry gives BadSignature, not Expired.
ServiceModel::UrlCheck ServiceModel::checkSignedUrl(const std::string& method, const std::string& path,
                                                    const std::string& query) const {
  std::string expires, signature;
  try {
    // The "/?" prefix lets the URI parser handle a bare query. Parameters may come in any order,
    // and the last one wins when a name is repeated.
    for (const auto& kv : Poco::URI("/?" + query).getQueryParameters()) {
      if (kv.first == "expires") expires = kv.second;
      if (kv.first == "signature") signature = kv.second;
    }
  } catch (const std::exception&) {
    return UrlCheck::BadSignature;
  }
  int64_t exp = 0;
  try {
    // A missing or non-numeric expiry makes stoll throw, as does one too large for the type.
    exp = std::stoll(expires);
  } catch (const std::exception&) {
    return UrlCheck::BadSignature;
  }
  std::string expected;
  {
    std::lock_guard<std::mutex> lock(m_mtx);
    std::string url = signedUrlLocked(method, path, exp);
    // The signature is the last parameter and is plain hex, so the text after the final '=' is
    // exactly the signature.
    expected = url.substr(url.rfind('=') + 1);
  }
  if (signature != expected) return UrlCheck::BadSignature;
  return nowMs() > exp ? UrlCheck::Expired : UrlCheck::Ok;
}

Json::Value ServiceModel::fileJson(const File& f) const {
  Json::Value v;
  v["file"]["id"] = f.info.id;
  v["file"]["bucketId"] = f.info.bucketId;
  v["file"]["name"] = f.info.name;
  v["file"]["size"] = Json::UInt64(f.info.size);
  v["file"]["status"] = f.info.status;
  v["file"]["progress"] = Json::UInt64(f.info.progress);
  return v;
}

// Tests run in a fixed order: bucket missing or deleted 404, wrong token 403, expired 403, file
// missing 404. On failure err holds the error body and out is untouched. On success out points
// into the bucket's map and is valid only under the caller's lock.
int ServiceModel::checkFileCall(const std::string& bucketId, const std::string& fileId, const std::string& token,
                                File*& out, Json::Value& err) {
  auto fail = [&](int status, const std::string& message) {
    err = error(status, message).body;
    return status;
  };
  Bucket* b = findBucket(bucketId);
  if (!b || b->info.status == "DELETED") return fail(404, "no such bucket");
  if (token != b->info.token) return fail(403, "invalid token");
  if (effectiveStatus(*b) == "EXPIRED") return fail(403, "bucket expired");
  auto it = b->files.find(fileId);
  if (it == b->files.end()) return fail(404, "no such file");
  out = &it->second;
  return 0;
}

ServiceModel::Answer ServiceModel::login(const Json::Value& req) {
  std::lock_guard<std::mutex> lock(m_mtx);
  auto it = m_users.find(textOf(req, "userId"));
  // An unknown user and a wrong password give the same answer.
  if (it == m_users.end() || it->second != textOf(req, "password")) return error(401, "wrong user or password");
  Answer a;
  std::string token = "auth-" + randomHex(12);
  // One hour, 3,600,000 ms. A new login adds a token and leaves earlier ones valid until their own
  // expiry.
  int64_t expires = nowMs() + 3600 * 1000;
  m_authTokens[token] = expires;
  a.body["token"] = token;
  a.body["tokenExpires"] = Json::UInt64(expires);
  return a;
}

ServiceModel::Answer ServiceModel::createBucket(const std::string& authToken, const Json::Value& req) {
  std::lock_guard<std::mutex> lock(m_mtx);
  auto it = m_authTokens.find(authToken);
  // Expiry 0 means the token never runs out, so it must be tested before comparing with the clock.
  if (it == m_authTokens.end() || (it->second != 0 && nowMs() > it->second)) return error(401, "invalid auth token");
  if (textOf(req, "type") != "message") return error(400, "unsupported bucket type");
  Bucket b;
  b.info.id = newId("b-");
  b.info.token = "tok-" + randomHex(12);
  b.info.status = "INITIALIZED";
  // Seven days, or 604,800,000 ms, reported to the client as the token's expiry too.
  b.info.expiresMs = nowMs() + 7LL * 24 * 3600 * 1000;
  Answer a;
  a.body["bucketId"] = b.info.id;
  a.body["token"] = b.info.token;
  a.body["tokenExpires"] = Json::UInt64(b.info.expiresMs);
  // Comes after the answer is filled in, since b is emptied by the move.
  m_buckets[b.info.id] = std::move(b);
  return a;
}

// Needs two tokens: the user's auth token and the bucket's own token in the request body. Each
// file is registered at once with a signed single PUT URL, before any bytes arrive.
ServiceModel::Answer ServiceModel::addFiles(const std::string& authToken, const std::string& bucketId,
                                            const Json::Value& req) {
  std::lock_guard<std::mutex> lock(m_mtx);
  auto tok = m_authTokens.find(authToken);
  if (tok == m_authTokens.end() || (tok->second != 0 && nowMs() > tok->second)) return error(401, "invalid auth token");
  Bucket* b = findBucket(bucketId);
  if (!b || b->info.status == "DELETED") return error(404, "no such bucket");
  if (textOf(req, "token") != b->info.token) return error(403, "invalid token");
  Answer a;
  a.body["files"] = Json::Value(Json::arrayValue);
  for (const auto& jf : req["files"]) {
    File f;
    f.info.id = newId("f-");
    f.info.bucketId = bucketId;
    f.info.name = textOf(jf, "name");
    // A missing, negative or non-numeric size counts as 0, and the later PUT must match the size
    // recorded here.
    f.info.size = jf["size"].isUInt64() ? jf["size"].asUInt64() : 0;
    f.info.modifiedMs = nowMs();
    // A number of 1 marks the file as having a single PUT target; beginPartUpload refuses "single"
    // uploads for files where it is 0.
    f.single.number = 1;
    f.single.size = f.info.size;
    f.single.expiresMs = nowMs() + m_urlLifetimeMs;
    f.single.url = signedUrlLocked("PUT", "/storage/upload/" + bucketId + "/" + f.info.id + "/single/1", f.single.expiresMs);
    Json::Value entry;
    entry["file"]["id"] = f.info.id;
    entry["file"]["name"] = f.info.name;
    entry["file"]["size"] = Json::UInt64(f.info.size);
    entry["uploadDetails"]["put"]["url"] = f.single.url;
    entry["uploadDetails"]["put"]["expires"] = Json::UInt64(f.single.expiresMs);
    entry["uploadDetails"]["put"]["headers"]["Content-Type"] = "application/octet-stream";
    a.body["files"].append(entry);
    b->info.fileIds.push_back(f.info.id);
    b->files[f.info.id] = std::move(f);
  }
  return a;
}

// Deleted and expired buckets still get an answer here, so a client can learn the state that makes
// its file calls fail.
ServiceModel::Answer ServiceModel::bucketStatus(const std::string& bucketId, const std::string& token) {
  std::lock_guard<std::mutex> lock(m_mtx);
  Bucket* b = findBucket(bucketId);
  if (!b) return error(404, "no such bucket");
  if (token != b->info.token) return error(403, "invalid token");
  Answer a;
  a.body["bucket"]["id"] = b->info.id;
  a.body["bucket"]["status"] = effectiveStatus(*b);
  a.body["bucket"]["expires"] = Json::Int64(b->info.expiresMs);
  return a;
}

ServiceModel::Answer ServiceModel::updateBucketStatus(const std::string& bucketId, const Json::Value& req) {
  std::lock_guard<std::mutex> lock(m_mtx);
  Bucket* b = findBucket(bucketId);
  if (!b || b->info.status == "DELETED") return error(404, "no such bucket");
  if (textOf(req, "token") != b->info.token) return error(403, "invalid token");
  const std::string status = textOf(req, "status");
  if (!oneOf(status, kBucketStatuses)) return error(400, "unknown bucket status");
  // Once DELETED is stored, further updates and file calls get 404, so a client cannot undo it
  // through this call.
  b->info.status = status;
  Answer a;
  a.body["bucket"]["id"] = b->info.id;
  a.body["bucket"]["status"] = status;
  return a;
}

ServiceModel::Answer ServiceModel::fileStatus(const std::string& bucketId, const std::string& fileId,
                                              const Json::Value& req) {
  std::lock_guard<std::mutex> lock(m_mtx);
  File* f = nullptr;
  Answer a;
  // On failure the answer already holds the status and error body. On success the helper returns
  // 0, so a real HTTP status must be set before returning; the other file calls use the same
  // pattern.
  if ((a.status = checkFileCall(bucketId, fileId, textOf(req, "token"), f, a.body)) != 0) return a;
  const std::string status = textOf(req, "status");
  if (!oneOf(status, kFileStatuses)) return error(400, "unknown file status");
  f->info.status = status;
  // Progress belongs to this one update: leaving it out resets the stored value to 0.
  f->info.progress = req["progress"].isUInt64() ? req["progress"].asUInt64() : 0;
  a.status = 200;
  a.body = fileJson(*f);
  return a;
}

// Builds the new upload in a local and stores it only after every check has passed, so a rejected
// request leaves the file and any open upload as they were.
ServiceModel::Answer ServiceModel::initializeMultipart(const std::string& bucketId, const std::string& fileId,
                                                       const Json::Value& req, bool reverse) {
  std::lock_guard<std::mutex> lock(m_mtx);
  File* f = nullptr;
  Answer a;
  if ((a.status = checkFileCall(bucketId, fileId, textOf(req, "token"), f, a.body)) != 0) return a;
  if (!req["size"].isUInt64()) return error(400, "size missing");
  const uint64_t size = req["size"].asUInt64();
  Upload up;
  up.id = newId("up-");
  up.state = "OPEN";
  uint64_t total = 0;
  // Without a part list the whole file becomes part 1.
  if (req["parts"].isNull()) {
    PartInfo p;
    p.number = 1;
    p.size = size;
    up.parts[1] = p;
    total = size;
  } else if (req["parts"].isArray()) {
    for (const auto& jp : req["parts"]) {
      if (!jp["number"].isUInt() || !jp["size"].isUInt64()) return error(400, "bad part");
      PartInfo p;
      p.number = jp["number"].asUInt();
      p.size = jp["size"].asUInt64();
      p.md5Digest = textOf(jp, "md5Digest");
      // Numbers must be unique and above 0, but may have gaps: parts 2 and 5 are accepted.
      if (p.number == 0 || up.parts.count(p.number)) return error(400, "bad part number");
      total += p.size;
      up.parts[p.number] = p;
    }
  } else {
    return error(400, "bad parts");
  }
  // For size 10, parts of 4 and 6 pass, while 4 and 5 give 400.
  if (total != size) return error(400, "parts do not add up to the size");
  const int64_t expires = nowMs() + m_urlLifetimeMs;
  Json::Value details(Json::arrayValue);
  // The map is walked in ascending part number, whatever order the request used.
  for (auto& kv : up.parts) {
    PartInfo& p = kv.second;
    p.expiresMs = expires;
    p.url = signedUrlLocked(
        "PUT", "/storage/upload/" + bucketId + "/" + fileId + "/" + up.id + "/" + std::to_string(p.number), expires);
    Json::Value jp;
    jp["number"] = p.number;
    jp["url"] = p.url;
    jp["expires"] = Json::UInt64(p.expiresMs);
    jp["headers"]["Content-Type"] = "application/octet-stream";
    details.append(jp);
  }
  // Changes only the order in the answer, for example 3, 2, 1 for three parts. The stored parts
  // and the joined file are unaffected.
  if (reverse) {
    Json::Value rev(Json::arrayValue);
    // The index is unsigned, so it is tested before being lowered: size 3 visits 2, 1, 0, and size
    // 0 visits nothing.
    for (Json::ArrayIndex i = details.size(); i-- > 0;) rev.append(details[i]);
    details = rev;
  }
  // Starting again while an upload is open counts as aborting the old one. Its id no longer
  // matches, so PUTs to its URLs are then refused.
  if (f->upload.state == "OPEN") f->info.abortedUploadIds.push_back(f->upload.id);
  f->upload = std::move(up);
  f->info.size = size;
  a.status = 200;
  a.body = fileJson(*f);
  a.body["uploadId"] = f->upload.id;
  a.body["partUploadDetails"] = details;
  return a;
}

// Requires the open upload's id, the right part count and every part uploaded. A repeated call
// gets 404, because the state is no longer OPEN.
ServiceModel::Answer ServiceModel::completeMultipart(const std::string& bucketId, const std::string& fileId,
                                                     const Json::Value& req) {
  std::lock_guard<std::mutex> lock(m_mtx);
  File* f = nullptr;
  Answer a;
  if ((a.status = checkFileCall(bucketId, fileId, textOf(req, "token"), f, a.body)) != 0) return a;
  if (f->upload.state != "OPEN" || textOf(req, "uploadId") != f->upload.id) return error(404, "no such upload");
  if (!req["numberOfParts"].isUInt() || req["numberOfParts"].asUInt() != f->upload.parts.size())
    return error(400, "wrong number of parts");
  for (const auto& kv : f->upload.parts)
    if (!kv.second.uploaded) return error(400, "part " + std::to_string(kv.first) + " not uploaded");
  // When bytes are not kept there is nothing to join, so the upload completes with contentPath
  // unchanged.
  if (m_keepUploads) {
    // Joined under the lock: fine for test-sized files; benchmarks keep no bytes.
    std::string path = storageDirLocked() + "/" + newId("content-") + ".bin";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Joined in part-number order, so the parts may have arrived in any order.
    for (const auto& kv : f->upload.parts) {
      std::ifstream in(kv.second.path, std::ios::binary);
      out << in.rdbuf();
    }
    if (!out) return error(500, "cannot join the parts");
    f->info.contentPath = path;
  }
  f->upload.state = "COMPLETED";
  f->info.status = "COMPLETED";
  f->info.modifiedMs = nowMs();
  a.status = 200;
  a.body = fileJson(*f);
  return a;
}

ServiceModel::Answer ServiceModel::abortMultipart(const std::string& bucketId, const std::string& fileId,
                                                  const Json::Value& req) {
  std::lock_guard<std::mutex> lock(m_mtx);
  File* f = nullptr;
  Answer a;
  if ((a.status = checkFileCall(bucketId, fileId, textOf(req, "token"), f, a.body)) != 0) return a;
  if (f->upload.state != "OPEN" || textOf(req, "uploadId") != f->upload.id) return error(404, "no such upload");
  // Blocks further PUTs and completion for this id. The parts stay in the record, so file() still
  // reports them until a new upload replaces them.
  f->upload.state = "ABORTED";
  f->info.abortedUploadIds.push_back(f->upload.id);
  a.status = 200;
  a.body = fileJson(*f);
  return a;
}

ServiceModel::Answer ServiceModel::downloadRedirect(const std::string& bucketId, const std::string& fileId,
                                                    const std::string& token, std::string& location) {
  std::lock_guard<std::mutex> lock(m_mtx);
  File* f = nullptr;
  Answer a;
  if ((a.status = checkFileCall(bucketId, fileId, token, f, a.body)) != 0) return a;
  // Signed for GET on exactly this path, as checkSignedUrl must see it later. The location is set
  // only on success.
  location = signedUrlLocked("GET", "/storage/download/" + bucketId + "/" + fileId, nowMs() + m_urlLifetimeMs);
  a.status = 302;
  return a;
}

// First half of a storage PUT: checks that the target accepts bytes and picks a path, but changes
// no part. The outcome is recorded by endPartUpload.
int ServiceModel::beginPartUpload(const std::string& bucketId, const std::string& fileId, const std::string& uploadId,
                                  uint32_t number, std::string& keepPath) {
  std::lock_guard<std::mutex> lock(m_mtx);
  Bucket* b = findBucket(bucketId);
  if (!b) return 404;
  auto it = b->files.find(fileId);
  if (it == b->files.end()) return 404;
  File& f = it->second;
  // The word "single" stands in the URL where a multi-part upload has its id, as written by
  // addFiles.
  if (uploadId == "single") {
    if (number != 1 || f.single.number != 1) return 404;
  } else if (uploadId != f.upload.id || f.upload.state != "OPEN" || !f.upload.parts.count(number)) {
    return 404;
  }
  // Each PUT gets a fresh name, so a retry does not overwrite the bytes of an earlier attempt
  // while they may still be in use.
  keepPath = m_keepUploads ? storageDirLocked() + "/" + newId("part-") + ".bin" : "";
  return 0;
}

// Looks everything up again, because the lock was free during the transfer. If the bucket or file
// is gone, or another upload has replaced this one, the result is dropped without an error.
void ServiceModel::endPartUpload(const std::string& bucketId, const std::string& fileId, const std::string& uploadId,
                                 uint32_t number, uint64_t received, const std::string& md5Hex,
                                 const std::string& keptPath) {
  std::lock_guard<std::mutex> lock(m_mtx);
  Bucket* b = findBucket(bucketId);
  if (!b) return;
  auto it = b->files.find(fileId);
  if (it == b->files.end()) return;
  File& f = it->second;
  PartInfo* p = nullptr;
  if (uploadId == "single") {
    p = &f.single;
  } else if (uploadId == f.upload.id && f.upload.parts.count(number)) {
    p = &f.upload.parts[number];
  }
  if (!p) return;
  // A repeated PUT replaces the earlier one, so the old bytes are deleted, unless both have the
  // same path.
  if (!p->path.empty() && p->path != keptPath) ::unlink(p->path.c_str());
  p->received = received;
  p->receivedMd5 = md5Hex;
  p->path = keptPath;
  // Only an exact match counts: 99 bytes for a part of 100 leave it not uploaded. A short retry
  // also turns an uploaded part back to not uploaded.
  p->uploaded = received == p->size;
  // A full single PUT becomes the file's content at once, with no completing call. Multi-part
  // bytes wait for completeMultipart.
  if (uploadId == "single" && p->uploaded) {
    if (!keptPath.empty()) f.info.contentPath = keptPath;
    f.info.size = received;
  }
}

int ServiceModel::contentFor(const std::string& bucketId, const std::string& fileId, std::string& path,
                             uint64_t& size, int64_t& modifiedMs) const {
  std::lock_guard<std::mutex> lock(m_mtx);
  auto b = m_buckets.find(bucketId);
  if (b == m_buckets.end()) return 404;
  auto f = b->second.files.find(fileId);
  // An empty path means no content is stored yet, as for a file just registered by addFiles, and
  // is answered like a missing file.
  if (f == b->second.files.end() || f->second.info.contentPath.empty()) return 404;
  path = f->second.info.contentPath;
  size = f->second.info.size;
  modifiedMs = f->second.info.modifiedMs;
  return 0;
}

}  // namespace bv_emulator
