#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

namespace bv_emulator {

// Seeds: what a test puts into the service before it starts talking to it.
struct SeedFile {
  std::string id;          // empty: one is made up
  std::string name;        // empty: the id
  std::string content;     // the file's bytes, written to the storage folder...
  std::string sourcePath;  // ...or an existing file on disk served as is (not copied)
  int64_t modifiedMs = 0;  // milliseconds since the epoch; 0: now
};

struct SeedBucket {
  std::string id;     // empty: one is made up
  std::string token;  // empty: one is made up
  std::string status = "INITIALIZED";
  int64_t expiresMs = 0;  // bucket and token expiry, ms since the epoch; 0: never
  std::vector<SeedFile> files;
};

// Snapshots handed to tests.
struct PartInfo {
  uint32_t number = 0;
  uint64_t size = 0;          // as requested at initialise
  std::string md5Digest;      // as requested at initialise (may be empty)
  std::string url;            // the signed PUT URL handed out
  int64_t expiresMs = 0;
  bool uploaded = false;      // a PUT of exactly `size` bytes was answered with an ETag
  uint64_t received = 0;      // bytes of the last PUT
  std::string receivedMd5;    // lowercase hex MD5 of the last PUT's bytes
  std::string path;           // where the bytes were kept (empty when not kept)
};

struct FileInfo {
  std::string id, bucketId, name;
  uint64_t size = 0;
  int64_t modifiedMs = 0;
  std::string contentPath;  // bytes served by downloads
  std::string status = "INITIALIZED";  // last status set through the file status call
  uint64_t progress = 0;               // last progress set through the file status call
  std::string uploadId;                // current or last multi-part upload
  std::string uploadState;             // "", "OPEN", "COMPLETED", "ABORTED"
  std::vector<PartInfo> parts;         // in part-number order
  std::vector<std::string> abortedUploadIds;
};

struct BucketInfo {
  std::string id, token, status;
  int64_t expiresMs = 0;
  std::vector<std::string> fileIds;  // in the order they were added
};

// The service's state: users, auth tokens, buckets, files and multi-part
// uploads, all in memory; file bytes live in a storage folder. Every public
// member takes m_mtx, so the model is safe to use from any thread; no I/O of
// a request body happens under it.
class ServiceModel {
 public:
  ServiceModel();
  ~ServiceModel();  // removes the storage folder when the model made it

  // Storage folder for seeded content and uploaded parts; made in /tmp on
  // first use unless set. keepUploads false: PUT bytes are hashed and counted
  // but not written anywhere (benchmarks).
  void setStorageDir(const std::string& dir);
  void setKeepUploads(bool keep);
  bool keepUploads() const;
  std::string storageDir();
  // Scheme, host and port put in front of the signed URLs handed out.
  void setBaseUrl(const std::string& baseUrl);
  std::string baseUrl() const;
  void setUrlLifetimeMs(int64_t ms);  // of signed storage URLs; may be negative (born expired)
  // Non-empty: a storage GET with a good signature is answered with a 302 to
  // this base + "/" + the file name of the content on disk, so that another
  // server (a benchmark's static file server) sends the bytes.
  void setStorageRedirectBase(const std::string& base);
  std::string storageRedirectBase() const;

  // Seeding.
  void addUser(const std::string& userId, const std::string& password);
  std::string issueAuthToken(int64_t lifetimeMs);
  void addAuthToken(const std::string& token, int64_t expiresMs = 0);
  std::string addBucket(const SeedBucket& seed);  // returns the bucket id
  std::string addFile(const std::string& bucketId, const SeedFile& seed);  // returns the file id
  void setBucketStatus(const std::string& bucketId, const std::string& status);
  void setBucketExpiry(const std::string& bucketId, int64_t expiresMs);
  void seedFromJson(const Json::Value& v);  // {"users": [...], "authTokens": [...], "buckets": [...]}

  std::optional<BucketInfo> bucket(const std::string& bucketId) const;
  std::optional<FileInfo> file(const std::string& bucketId, const std::string& fileId) const;

  // Signed storage URLs: base URL + path + "?expires=<ms>&signature=<hex>".
  std::string signedUrl(const std::string& method, const std::string& path, int64_t expiresMs) const;
  std::string downloadUrl(const std::string& bucketId, const std::string& fileId, int64_t lifetimeMs) const;
  enum class UrlCheck { Ok, BadSignature, Expired };
  UrlCheck checkSignedUrl(const std::string& method, const std::string& path, const std::string& query) const;

  static int64_t nowMs();

  // --- used by the route handlers (Routes.cpp) ---
  struct Answer {
    int status = 200;
    Json::Value body;
  };
  Answer login(const Json::Value& req);
  Answer createBucket(const std::string& authToken, const Json::Value& req);
  Answer addFiles(const std::string& authToken, const std::string& bucketId, const Json::Value& req);
  Answer bucketStatus(const std::string& bucketId, const std::string& token);
  Answer updateBucketStatus(const std::string& bucketId, const Json::Value& req);
  Answer fileStatus(const std::string& bucketId, const std::string& fileId, const Json::Value& req);
  Answer initializeMultipart(const std::string& bucketId, const std::string& fileId, const Json::Value& req, bool reverse);
  Answer completeMultipart(const std::string& bucketId, const std::string& fileId, const Json::Value& req);
  Answer abortMultipart(const std::string& bucketId, const std::string& fileId, const Json::Value& req);
  // The REST download-URL request: on success status 302 and `location`.
  Answer downloadRedirect(const std::string& bucketId, const std::string& fileId, const std::string& token,
                          std::string& location);

  // Storage PUT: where to write the part (empty when bytes are not kept);
  // 0 when the part may be uploaded, else the HTTP status to answer.
  int beginPartUpload(const std::string& bucketId, const std::string& fileId, const std::string& uploadId,
                      uint32_t number, std::string& keepPath);
  void endPartUpload(const std::string& bucketId, const std::string& fileId, const std::string& uploadId,
                     uint32_t number, uint64_t received, const std::string& md5Hex, const std::string& keptPath);
  // Storage GET: the file's content path and size; 0 or the HTTP status.
  int contentFor(const std::string& bucketId, const std::string& fileId, std::string& path, uint64_t& size,
                 int64_t& modifiedMs) const;

 private:
  struct Upload {
    std::string id;
    std::string state;  // "OPEN", "COMPLETED", "ABORTED"
    std::map<uint32_t, PartInfo> parts;
  };
  struct File {
    FileInfo info;
    Upload upload;
    PartInfo single;  // the single-part PUT target from add-files
  };
  struct Bucket {
    BucketInfo info;
    std::map<std::string, File> files;
  };

  // REQUIRES: m_mtx held.
  std::string storageDirLocked();
  std::string newId(const char* prefix);
  Bucket* findBucket(const std::string& id);
  std::string effectiveStatus(const Bucket& b) const;
  // Checks bucket, token and file for a file call; 0 or the HTTP status (error set).
  int checkFileCall(const std::string& bucketId, const std::string& fileId, const std::string& token, File*& out,
                    Json::Value& error);
  Json::Value fileJson(const File& f) const;
  std::string addFileLocked(Bucket& b, const SeedFile& seed);
  std::string signedUrlLocked(const std::string& method, const std::string& path, int64_t expiresMs) const;

  mutable std::mutex m_mtx;
  std::string m_storageDir;
  std::string m_ownedTempDir;  // made by the model, removed with it (even after setStorageDir)
  bool m_keepUploads = true;
  std::string m_baseUrl = "http://127.0.0.1";
  int64_t m_urlLifetimeMs = 3600 * 1000;
  std::string m_storageRedirectBase;
  std::string m_secret;
  uint64_t m_nextId = 1;
  std::map<std::string, std::string> m_users;      // user id -> password
  std::map<std::string, int64_t> m_authTokens;     // token -> expiry ms (0 never)
  std::map<std::string, Bucket> m_buckets;
};

}  // namespace bv_emulator
