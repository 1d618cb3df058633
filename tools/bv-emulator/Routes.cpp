// Every route of the emulator and what it answers. Fault scripts name routes
// by the first column of the table at the bottom of this file.
#include "bv-emulator/Routes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <stdexcept>

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DigestEngine.h>
#include <Poco/Timestamp.h>
#include <Poco/URI.h>
#include <json/json.h>
#include <openssl/evp.h>

#include "bv-emulator/FixtureApp.h"
#include "bv-emulator/HttpExchange.h"
#include "bv-emulator/ServiceEmulator.h"
#include "bv-emulator/ServiceModel.h"

namespace bv_emulator {

namespace {

// Limits what is kept of a REST body for parsing and logging. readBody still takes the rest off
// the connection, so the next request starts at the right byte.
constexpr size_t kMaxRestBody = 1024 * 1024;

// An empty indentation makes JsonCpp write everything on one line; the line break is added by
// hand.
std::string compact(const Json::Value& v) {
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  return Json::writeString(b, v) + "\n";
}

// The "/?" prefix turns the bare query into something Poco can parse and decode. The first
// parameter of that name wins. A missing parameter and a query Poco rejects both give an empty
// string.
std::string queryParam(const std::string& query, const std::string& name) {
  try {
    for (const auto& kv : Poco::URI("/?" + query).getQueryParameters())
      if (kv.first == name) return kv.second;
  } catch (const std::exception&) {
  }
  return "";
}

// Reads and parses a REST body; answers 400 and returns false when it is not JSON.
bool readJson(HttpExchange& ex, RouteContext& ctx, Json::Value& out) {
  // No answer is sent when the body did not arrive whole: streamBody has already marked the
  // connection closed by then.
  if (!ex.readBody(ctx.loggedBody, kMaxRestBody)) return false;
  out = Json::Value();
  // An empty or blank body counts as success and leaves out as JSON null, so requests without a
  // body, such as a GET or DELETE, can share this path.
  if (ctx.loggedBody.find_first_not_of(" \t\r\n") == std::string::npos) return true;
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> reader(b.newCharReader());
  std::string errs;
  const char* begin = ctx.loggedBody.data();
  // The text stays in ctx.loggedBody whether or not it parses, so a rejected body is still there
  // for the log.
  if (!reader->parse(begin, begin + ctx.loggedBody.size(), &out, &errs)) {
    ex.respondJson(400, "{\"error\":{\"code\":400,\"message\":\"body is not JSON\"}}\n");
    return false;
  }
  return true;
}

// The model decides both status and body; this only turns them into an HTTP answer.
void answer(HttpExchange& ex, const ServiceModel::Answer& a) { ex.respondJson(a.status, compact(a.body)); }

// ---- REST API ----

void login(HttpExchange& ex, RouteContext& ctx) {
  Json::Value req;
  // When readJson returns false it has either sent the 400 or lost the connection, so the handler
  // must not answer again. The handlers below follow the same pattern.
  if (readJson(ex, ctx, req)) answer(ex, ctx.model.login(req));
}

void bucketCreate(HttpExchange& ex, RouteContext& ctx) {
  Json::Value req;
  // The token comes from a request header and is an empty string when the client sent none; the
  // model gets it either way.
  if (readJson(ex, ctx, req)) answer(ex, ctx.model.createBucket(ex.request().header("x-bv-auth-token"), req));
}

void bucketFilesAdd(HttpExchange& ex, RouteContext& ctx) {
  Json::Value req;
  // params.at relies on the placeholder names in the route table. Renaming {b} there without
  // changing the handlers would make at() throw.
  if (readJson(ex, ctx, req))
    answer(ex, ctx.model.addFiles(ex.request().header("x-bv-auth-token"), ctx.params.at("b"), req));
}

void bucketStatusGet(HttpExchange& ex, RouteContext& ctx) {
  Json::Value req;  // the client sends a JSON null body with this GET
  // Here the token comes from the query string, not from the x-bv-auth-token header that the
  // create and add calls read.
  if (readJson(ex, ctx, req))
    answer(ex, ctx.model.bucketStatus(ctx.params.at("b"), queryParam(ex.request().query, "token")));
}

void bucketStatusUpdate(HttpExchange& ex, RouteContext& ctx) {
  Json::Value req;
  if (readJson(ex, ctx, req)) answer(ex, ctx.model.updateBucketStatus(ctx.params.at("b"), req));
}

void fileStatus(HttpExchange& ex, RouteContext& ctx) {
  Json::Value req;
  if (readJson(ex, ctx, req)) answer(ex, ctx.model.fileStatus(ctx.params.at("b"), ctx.params.at("f"), req));
}

void multipartInitialize(HttpExchange& ex, RouteContext& ctx) {
  Json::Value req;
  // HttpExchange does not act on ReverseParts itself; the fault reaches the model as a flag.
  if (readJson(ex, ctx, req))
    answer(ex, ctx.model.initializeMultipart(ctx.params.at("b"), ctx.params.at("f"), req,
                                             ex.faultIs(FaultScript::Action::ReverseParts)));
}

void multipartComplete(HttpExchange& ex, RouteContext& ctx) {
  Json::Value req;
  if (readJson(ex, ctx, req)) answer(ex, ctx.model.completeMultipart(ctx.params.at("b"), ctx.params.at("f"), req));
}

void multipartAbort(HttpExchange& ex, RouteContext& ctx) {
  Json::Value req;
  if (readJson(ex, ctx, req)) answer(ex, ctx.model.abortMultipart(ctx.params.at("b"), ctx.params.at("f"), req));
}

// "/api/v2/bucket/{b}/file/{f}/download?action=DOWNLOAD&token=...": a 302 to a signed storage URL.
void fileDownload(HttpExchange& ex, RouteContext& ctx) {
  // The value is not used, but the body still has to be read, and it must be blank or valid JSON
  // to get past readJson.
  Json::Value ignored;
  if (!readJson(ex, ctx, ignored)) return;
  const std::string& query = ex.request().query;
  // A missing action gives an empty string and so ends in the same 400 as an unknown one.
  if (queryParam(query, "action") != "DOWNLOAD") {
    ex.respondJson(400, "{\"error\":{\"code\":400,\"message\":\"unknown action\"}}\n");
    return;
  }
  std::string location;
  ServiceModel::Answer a =
      ctx.model.downloadRedirect(ctx.params.at("b"), ctx.params.at("f"), queryParam(query, "token"), location);
  // location is filled by the model and used only for a 302, which goes out without a body. Other
  // statuses are answered with the model's JSON.
  if (a.status == 302)
    ex.respond(302, {{"Location", location}}, "");
  else
    answer(ex, a);
}

// ---- Storage (signed URLs) ----

// Refuses a request whose body should not be read: before the go-ahead when
// one was asked for (and the connection closes), else after draining it.
void refuse(HttpExchange& ex, int status) {
  // The length test matters: with no body announced there is nothing to hold back, so the
  // connection can stay open and the second path applies.
  if (ex.expectsContinue() && ex.contentLength() > 0) {
    ex.refuseBeforeBody(status);
    return;
  }
  std::string ignored;
  // Keeping 0 bytes discards the body while reading it to its end, which leaves the connection
  // ready for the next request. If the body breaks off, no answer is sent.
  if (ex.readBody(ignored, 0)) ex.respond(status, {}, "");
}

// Returns 0 when the URL is accepted and otherwise the status to send, so callers can test and use
// it in one if statement.
int signedUrlStatus(RouteContext& ctx, const HttpExchange& ex) {
  switch (ctx.model.checkSignedUrl(ex.request().method, ex.request().path, ex.request().query)) {
    case ServiceModel::UrlCheck::Ok:
      return 0;
    case ServiceModel::UrlCheck::Expired:
    case ServiceModel::UrlCheck::BadSignature:
      return 403;
  }
  // Reached only for a value outside the enumerators, which is then refused as well.
  return 403;
}

// PUT of a part: go-ahead, body hashed (and kept when configured) as it
// arrives, answered with ETag = the quoted lowercase MD5 of the bytes.
void storagePut(HttpExchange& ex, RouteContext& ctx) {
  // All checks up to the digest setup run before streamBody, since that call sends the go-ahead.
  // Until then a refusal can still save the client from sending the part.
  if (int s = signedUrlStatus(ctx, ex)) return refuse(ex, s);
  // contentLength() is 0 both for a missing header and for "Content-Length: 0". Only the missing
  // one gets 411; an explicit zero is an empty part and goes on.
  if (!ex.request().hasHeader("Content-Length")) return refuse(ex, 411);
  uint32_t number = 0;
  try {
    // stoul throws when the segment does not start with a number or is out of range, and both end
    // as 404.
    number = static_cast<uint32_t>(std::stoul(ctx.params.at("n")));
  } catch (const std::exception&) {
    return refuse(ex, 404);
  }
  const std::string& b = ctx.params.at("b");
  const std::string& f = ctx.params.at("f");
  const std::string& u = ctx.params.at("u");
  std::string keepPath;
  // A non-zero result is the status to refuse with. On success keepPath names the file for the
  // bytes, or stays empty when they are not kept.
  if (int s = ctx.model.beginPartUpload(b, f, u, number, keepPath)) return refuse(ex, s);

  int fd = -1;
  if (!keepPath.empty()) {
    // O_TRUNC makes a repeated upload to the same path start from an empty file, so no tail of a
    // longer earlier body remains.
    fd = ::open(keepPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return refuse(ex, 500);
  }
  // OpenSSL's MD5 runs faster than the clients' digest, so a benchmark
  // never measures the server's hashing.
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md5(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // fd is a plain int without an owner, so each way out from here on has to close it by hand.
  if (!md5 || EVP_DigestInit_ex(md5.get(), EVP_md5(), nullptr) != 1) {
    if (fd >= 0) ::close(fd);
    return refuse(ex, 500);
  }
  uint64_t received = 0;
  bool writeFailed = false;
  // The sink runs once for each chunk as it arrives, so a large part is never held in memory
  // whole. Hashing and counting come first because the write loop below changes data and n.
  bool whole = ex.streamBody([&](const char* data, size_t n) {
    EVP_DigestUpdate(md5.get(), data, n);
    received += n;
    // write may take only part of a chunk, hence the loop. After a failure the remaining chunks
    // are still received but no longer written, so the whole body is consumed and a 500 can be
    // sent.
    while (fd >= 0 && n > 0 && !writeFailed) {
      ssize_t w = ::write(fd, data, n);
      if (w <= 0) {
        writeFailed = true;
        break;
      }
      data += w;
      n -= static_cast<size_t>(w);
    }
  });
  if (fd >= 0) ::close(fd);
  // A partial file is removed in both failure cases. Only a body that arrived whole gets an
  // answer; otherwise streamBody has already marked the connection closed.
  if (!whole || writeFailed) {
    if (!keepPath.empty()) ::unlink(keepPath.c_str());
    if (whole) ex.respond(500, {}, "");
    return;
  }
  unsigned char raw[EVP_MAX_MD_SIZE];
  // Set by the final call to the real digest size, 16 bytes for MD5, which gives 32 hex digits.
  unsigned rawLen = 0;
  EVP_DigestFinal_ex(md5.get(), raw, &rawLen);
  const std::string digest =
      Poco::DigestEngine::digestToHex(Poco::DigestEngine::Digest(raw, raw + rawLen));
  // Recorded before the answer goes out, so a client that completes the upload right after its 200
  // finds the part registered.
  ctx.model.endPartUpload(b, f, u, number, received, digest, keepPath);
  ex.respond(200, {{"ETag", "\"" + digest + "\""}}, "");
}

// Parses "bytes=a-b", "bytes=a-" and "bytes=-n". False when unsatisfiable.
bool parseRange(const std::string& value, uint64_t size, uint64_t& first, uint64_t& last) {
  // Lists of several ranges are turned down as a whole, since the answer carries a single range.
  if (value.rfind("bytes=", 0) != 0 || value.find(',') != std::string::npos) return false;
  std::string spec = value.substr(6);
  size_t dash = spec.find('-');
  // An empty file can satisfy no range, and size - 1 below would wrap around for it.
  if (dash == std::string::npos || size == 0) return false;
  try {
    std::string a = spec.substr(0, dash), b = spec.substr(dash + 1);
    if (a.empty()) {
      uint64_t n = std::stoull(b);
      if (n == 0) return false;
      // A suffix longer than the file means the whole file; the plain subtraction would wrap below
      // zero.
      first = n >= size ? 0 : size - n;
      last = size - 1;
      return true;
    }
    first = std::stoull(a);
    last = b.empty() ? size - 1 : std::stoull(b);
  } catch (const std::exception&) {
    return false;
  }
  // Tested before the end is clamped: a start past the file or a reversed pair such as "5-2" is an
  // error, while an end past the file is not.
  if (first >= size || last < first) return false;
  if (last >= size) last = size - 1;
  return true;
}

// GET of a file's bytes: 200 whole, 206 for a Range, 403 once expired; a 302
// to the redirect base when one is set.
void storageGet(HttpExchange& ex, RouteContext& ctx) {
  std::string ignored;
  // Any body is drained before the URL is checked, so each answer below leaves the connection at
  // the start of the next request.
  if (!ex.readBody(ignored, 0)) return;
  if (int s = signedUrlStatus(ctx, ex)) return ex.respond(s, {}, "");
  std::string path;
  uint64_t size = 0;
  int64_t modified = 0;
  // A non-zero result is the status to send; on 0 the model has filled path, size and modified.
  if (int s = ctx.model.contentFor(ctx.params.at("b"), ctx.params.at("f"), path, size, modified))
    return ex.respond(s, {}, "");
  const std::string redirectBase = ctx.model.storageRedirectBase();
  if (!redirectBase.empty()) {
    // Only the last segment of the local path goes into the redirect, so "/data/x.bin" becomes the
    // base plus "/x.bin". A path without a slash is used whole.
    const size_t slash = path.rfind('/');
    return ex.respond(302, {{"Location", redirectBase + "/" + path.substr(slash == std::string::npos ? 0 : slash + 1)}},
                      "");
  }
  // Poco::Timestamp counts microseconds, so the millisecond value is multiplied by 1000. These
  // headers go with both the 200 and the 206.
  Headers headers = {
      {"Content-Type", "application/octet-stream"},
      {"Accept-Ranges", "bytes"},
      {"Last-Modified", Poco::DateTimeFormatter::format(Poco::Timestamp(modified * 1000),
                                                        Poco::DateTimeFormat::HTTP_FORMAT)},
  };
  const std::string range = ex.request().header("Range");
  if (range.empty()) return ex.respondFile(200, headers, path, 0, size);
  uint64_t first = 0, last = 0;
  if (!parseRange(range, size, first, last))
    return ex.respond(416, {{"Content-Range", "bytes */" + std::to_string(size)}}, "");
  headers.emplace_back("Content-Range",
                       "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
  // last is inclusive, so the length needs the plus one: 800 to 999 is 200 bytes.
  ex.respondFile(206, headers, path, first, last - first + 1);
}

// ---- Test control (for a child-process emulator; never logged or faulted) ----

void controlAddFaults(HttpExchange& ex, RouteContext& ctx) {
  Json::Value req;
  if (!readJson(ex, ctx, req)) return;
  try {
    // Takes either an array of faults or a single object. Array entries are added one by one, so
    // those ahead of an entry that throws stay added although the answer is a 400.
    if (req.isArray()) {
      for (const auto& f : req) ctx.emulator.addFault(FaultScript::fromJson(f));
    } else {
      ctx.emulator.addFault(FaultScript::fromJson(req));
    }
  } catch (const std::exception& e) {
    Json::Value err;
    err["error"]["message"] = e.what();
    return ex.respondJson(400, compact(err));
  }
  // The answer lists all faults the emulator now holds, not just the new ones. Starting from an
  // array value makes an empty list print as [] instead of null.
  Json::Value v(Json::arrayValue);
  for (const auto& f : ctx.emulator.faults()) v.append(f.toJson());
  ex.respondJson(200, compact(v));
}

void controlClearFaults(HttpExchange& ex, RouteContext& ctx) {
  Json::Value req;
  // A DELETE usually comes without a body, which readJson accepts as null; one that is not JSON is
  // refused and nothing is cleared.
  if (!readJson(ex, ctx, req)) return;
  ctx.emulator.clearFaults();
  ex.respondJson(200, "[]\n");
}

void controlRequests(HttpExchange& ex, RouteContext& ctx) {
  Json::Value req;
  if (!readJson(ex, ctx, req)) return;
  Json::Value v(Json::arrayValue);
  // The conversion is shared through ServiceEmulator, so this handler knows nothing of a log
  // entry's fields.
  for (const auto& r : ctx.emulator.requests()) v.append(ServiceEmulator::toJson(r));
  ex.respondJson(200, compact(v));
}

void controlClearRequests(HttpExchange& ex, RouteContext& ctx) {
  Json::Value req;
  if (!readJson(ex, ctx, req)) return;
  ctx.emulator.clearRequests();
  ex.respondJson(200, "[]\n");
}

void controlSeed(HttpExchange& ex, RouteContext& ctx) {
  Json::Value req;
  if (!readJson(ex, ctx, req)) return;
  // Errors in the seed data arrive as exceptions and are passed on as the message of a 400, so the
  // test that sent them can see the cause.
  try {
    ctx.model.seedFromJson(req);
  } catch (const std::exception& e) {
    Json::Value err;
    err["error"]["message"] = e.what();
    return ex.respondJson(400, compact(err));
  }
  ex.respondJson(200, "{}\n");
}

void controlFile(HttpExchange& ex, RouteContext& ctx) {
  Json::Value req;
  if (!readJson(ex, ctx, req)) return;
  auto f = ctx.model.file(ctx.params.at("b"), ctx.params.at("f"));
  // An unknown bucket or file is answered with 404 and an empty object, so the client can still
  // parse the body.
  if (!f) return ex.respondJson(404, "{}\n");
  Json::Value v;
  v["id"] = f->id;
  v["bucketId"] = f->bucketId;
  v["name"] = f->name;
  // The cast selects JsonCpp's 64-bit type explicitly, so sizes above 4 GiB keep their value.
  v["size"] = Json::UInt64(f->size);
  v["status"] = f->status;
  v["progress"] = Json::UInt64(f->progress);
  v["uploadId"] = f->uploadId;
  v["uploadState"] = f->uploadState;
  // Set up front so that a file without parts shows an empty array rather than null.
  v["parts"] = Json::Value(Json::arrayValue);
  for (const auto& p : f->parts) {
    Json::Value jp;
    jp["number"] = p.number;
    jp["size"] = Json::UInt64(p.size);
    jp["uploaded"] = p.uploaded;
    jp["received"] = Json::UInt64(p.received);
    jp["md5"] = p.receivedMd5;
    v["parts"].append(jp);
  }
  ex.respondJson(200, compact(v));
}

void controlBucket(HttpExchange& ex, RouteContext& ctx) {
  Json::Value req;
  if (!readJson(ex, ctx, req)) return;
  auto b = ctx.model.bucket(ctx.params.at("b"));
  if (!b) return ex.respondJson(404, "{}\n");
  Json::Value v;
  v["id"] = b->id;
  v["token"] = b->token;
  v["status"] = b->status;
  // Signed, unlike the sizes above, and in milliseconds.
  v["expires"] = Json::Int64(b->expiresMs);
  v["files"] = Json::Value(Json::arrayValue);
  // Only the ids are listed; details of a file come from controlFile.
  for (const auto& id : b->fileIds) v["files"].append(id);
  ex.respondJson(200, compact(v));
}

// The leading slash yields an empty first segment: "/app" gives "" and "app", while "/app/" gives
// a third, empty one. That is why the table needs both forms.
std::vector<std::string> split(const std::string& path) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (true) {
    size_t next = path.find('/', pos);
    out.push_back(path.substr(pos, next - pos));
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  return out;
}

}  // namespace

const std::vector<Route>& routeTable() {
  // Built on first use and kept for the life of the process, so the pointers findRoute returns
  // stay valid. The first entry that fits both path and method wins. The closing flag is true for
  // the /_emulator control routes.
  static const std::vector<Route> kRoutes = {
      // name                    method    pattern                                                    handler
      {"login",                  "POST",   "/login",                                                  login, false},
      {"bucket.create",          "POST",   "/api/v2/bucket/message",                                  bucketCreate, false},
      {"bucket.status.get",      "GET",    "/api/v2/bucket/{b}",                                      bucketStatusGet, false},
      {"bucket.status.update",   "POST",   "/api/v2/bucket/{b}/status",                               bucketStatusUpdate, false},
      {"bucket.files.add",       "POST",   "/api/v2/bucket/{b}/files",                                bucketFilesAdd, false},
      {"file.status",            "POST",   "/api/v2/bucket/{b}/file/{f}/status",                      fileStatus, false},
      {"multipart.initialize",   "POST",   "/api/v2/bucket/{b}/file/{f}/upload/multipart/initialize", multipartInitialize, false},
      {"multipart.complete",     "POST",   "/api/v2/bucket/{b}/file/{f}/upload/multipart/complete",   multipartComplete, false},
      {"multipart.abort",        "POST",   "/api/v2/bucket/{b}/file/{f}/upload/multipart/abort",      multipartAbort, false},
      {"file.download",          "GET",    "/api/v2/bucket/{b}/file/{f}/download",                    fileDownload, false},
      {"storage.put",            "PUT",    "/storage/upload/{b}/{f}/{u}/{n}",                         storagePut, false},
      {"storage.get",            "GET",    "/storage/download/{b}/{f}",                               storageGet, false},
      {"fixture.app",            "GET",    "/app",                                                    fixturePage, false},
      {"fixture.app",            "GET",    "/app/",                                                   fixturePage, false},
      {"fixture.probe",          "GET",    "/fixture/probe",                                          fixtureProbe, false},
      {"fixture.bucket",         "POST",   "/fixture/bucket",                                         fixtureCreateBucket, false},
      {"fixture.bucket.files",   "GET",    "/fixture/bucket/{b}",                                     fixtureBucketFiles, false},
      {"fixture.report",         "POST",   "/fixture/report",                                         fixtureReport, false},
      {"fixture.scenario",       "GET",    "/fixture/scenario",                                       fixtureScenarioGet, false},
      {"control.fixture",        "POST",   "/_emulator/fixture/scenario",                             fixtureScenarioSet, true},
      {"control.faults.add",     "POST",   "/_emulator/faults",                                       controlAddFaults, true},
      {"control.faults.clear",   "DELETE", "/_emulator/faults",                                       controlClearFaults, true},
      {"control.requests",       "GET",    "/_emulator/requests",                                     controlRequests, true},
      {"control.requests.clear", "DELETE", "/_emulator/requests",                                     controlClearRequests, true},
      {"control.seed",           "POST",   "/_emulator/seed",                                         controlSeed, true},
      {"control.bucket",         "GET",    "/_emulator/buckets/{b}",                                  controlBucket, true},
      {"control.file",           "GET",    "/_emulator/buckets/{b}/files/{f}",                        controlFile, true},
  };
  return kRoutes;
}

// Returns null when nothing fits. pathKnown then tells a known path with the wrong method from an
// unknown path: POST on "/app" gives true, "/nope" gives false.
const Route* findRoute(const std::string& method, const std::string& path, RouteParams& params, bool& pathKnown) {
  pathKnown = false;
  const std::vector<std::string> segs = split(path);
  for (const Route& r : routeTable()) {
    const std::vector<std::string> pat = split(r.pattern);
    // Segment counts must match, so a placeholder covers exactly one segment and never spans a
    // slash.
    if (pat.size() != segs.size()) continue;
    RouteParams p;
    bool ok = true;
    for (size_t i = 0; i < pat.size() && ok; ++i) {
      // A placeholder needs at least one character between its braces, and the request segment it
      // covers must not be empty. The comma expression stores the value under the bare name, "b"
      // for "{b}", and yields true.
      if (pat[i].size() > 2 && pat[i].front() == '{' && pat[i].back() == '}')
        ok = !segs[i].empty() && (p[pat[i].substr(1, pat[i].size() - 2)] = segs[i], true);
      else
        ok = pat[i] == segs[i];
    }
    if (!ok) continue;
    // Set before the method is compared, and the search goes on, because another entry may have
    // the same path with a different method, as the faults routes do.
    pathKnown = true;
    if (method == r.method) {
      // Written only on a full match, so the caller's params are untouched when the search fails.
      params = std::move(p);
      return &r;
    }
  }
  return nullptr;
}

}  // namespace bv_emulator
