/*
 * Answers the requests that the fixture page makes to its own server: the HTML itself, a new
 * bucket with upload URLs, the bucket's files with download URLs, progress reports and the test's
 * scenario. The handlers take the request from the exchange, ask the service model or the
 * emulator, and answer with HTML or one line of JSON. The bucket token ties two of them together:
 * fixtureCreateBucket() hands it to the page, which must present it to fixtureBucketFiles(). The
 * scenario is kept in the emulator as text, so what one request sets a later one can read.
 */
#include "bv-emulator/FixtureApp.h"

#include <memory>

#include <Poco/URI.h>
#include <json/json.h>

#include "bv-emulator/HttpExchange.h"
#include "bv-emulator/Routes.h"
#include "bv-emulator/ServiceEmulator.h"
#include "bv-emulator/ServiceModel.h"

namespace bv_emulator {

namespace {

// The limit given to readBody() by each handler here that takes a body: 65536 bytes.
constexpr size_t kMaxFixtureBody = 64 * 1024;
// One minute is ample, because this authorization only serves the two model calls within one
// fixtureCreateBucket() request and is not sent to the page.
constexpr int64_t kFixtureAuthLifetimeMs = 60 * 1000;

// An empty indentation makes JsonCpp write everything on one line. The newline is added to match
// the literal answers in this file.
std::string compact(const Json::Value& v) {
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  return Json::writeString(b, v) + "\n";
}

// Returns false for malformed text. Success says nothing of the shape, as the top level may be an
// array or a plain value, so callers check the type themselves. The parser's message is dropped,
// since they answer with a fixed text.
bool parse(const std::string& text, Json::Value& out) {
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> reader(b.newCharReader());
  std::string errs;
  return reader->parse(text.data(), text.data() + text.size(), &out, &errs);
}

// Poco::URI parses whole references, so "/?" is put before the bare query. It also undoes the
// percent encoding that the page applies: "token=a%2Fb" gives "a/b". The first parameter called
// token wins. A missing one and a query that Poco refuses both give an empty string.
std::string tokenParam(const std::string& query) {
  try {
    for (const auto& kv : Poco::URI("/?" + query).getQueryParameters())
      if (kv.first == "token") return kv.second;
  } catch (const std::exception&) {
  }
  return "";
}

// no-store keeps the browser from reusing an old copy, so each load asks the emulator again.
void html(HttpExchange& ex, const std::string& body) {
  ex.respond(200, {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}}, body);
}

// A frame or pop-up of the fixture: reports whether it sees the bridges and
// what a query from it gets.
const char kProbeHtml[] = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>probe</title></head><body><script>
(function() {
  var from = (location.search.match(/from=([a-z]+)/) || [])[1] || 'unknown';
  var report = function(text) { fetch('/fixture/report', {method: 'POST', body: 'probe ' + from + ' ' + text}); };
  if (typeof window.nativeAppBridge_IPC !== 'function') { report('no-bridge'); return; }
  window.nativeAppBridge_IPC({request: JSON.stringify({method: 'copyToClipboard', parameters: {value: 'probe'}}),
    onSuccess: function(r) { report('answered ' + r); },
    onFailure: function(code, text) { report('failed ' + code); }});
})();
</script></body></html>
)HTML";

}  // namespace

void fixturePage(HttpExchange& ex, RouteContext&) { html(ex, fixturePageHtml()); }

// The probe reads its own "from" parameter and reports under that name. Opened with ?from=popup in
// a window without the bridge, it posts "probe popup no-bridge"; with the bridge it posts
// "answered" or "failed" after sending a query.
void fixtureProbe(HttpExchange& ex, RouteContext&) { html(ex, kProbeHtml); }

// {"files": [{"name", "size"}]} -> a new message bucket with one upload URL
// per file: {"bucketId", "bucketType", "token", "tokenExpires", "files":
// [{"id", "name", "size", "uploadDetails": {"url", "headers"}}]}.
void fixtureCreateBucket(HttpExchange& ex, RouteContext& ctx) {
  // When readBody() returns false the handler stops without sending an answer of its own. Reading
  // into ctx.loggedBody, not a local string, hands the text to the request context.
  if (!ex.readBody(ctx.loggedBody, kMaxFixtureBody)) return;
  Json::Value req;
  // A missing "files" reads as a JSON null, which is not an array, and so gets the 400. An empty
  // array passes.
  if (!parse(ctx.loggedBody, req) || !req["files"].isArray()) {
    return ex.respondJson(400, "{\"error\":{\"code\":400,\"message\":\"files expected\"}}\n");
  }
  std::string auth = ctx.model.issueAuthToken(kFixtureAuthLifetimeMs);
  Json::Value type;
  type["type"] = "message";
  ServiceModel::Answer bucket = ctx.model.createBucket(auth, type);
  // A refusal by the model goes to the page with the model's own status and body, here and after
  // addFiles().
  if (bucket.status != 200) return ex.respondJson(bucket.status, compact(bucket.body));
  Json::Value add;
  // Adding files takes the new bucket's token in the request, besides the authorization passed as
  // an argument.
  add["token"] = bucket.body["token"];
  add["files"] = req["files"];
  ServiceModel::Answer files = ctx.model.addFiles(auth, bucket.body["bucketId"].asString(), add);
  if (files.status != 200) return ex.respondJson(files.status, compact(files.body));
  Json::Value out;
  out["bucketId"] = bucket.body["bucketId"];
  out["bucketType"] = "message";
  out["token"] = bucket.body["token"];
  out["tokenExpires"] = bucket.body["tokenExpires"];
  // Set to an array explicitly, so that a bucket without files is sent as [] and not as null, on
  // which the page's map() call would fail.
  out["files"] = Json::Value(Json::arrayValue);
  // Flattens the model's nested answer into the form the page expects. The order must be kept: the
  // page joins entry i with the i-th file it chose to find the local file URL, so reordering would
  // pair upload URLs with the wrong files.
  for (const Json::Value& f : files.body["files"]) {
    Json::Value entry;
    entry["id"] = f["file"]["id"];
    entry["name"] = f["file"]["name"];
    entry["size"] = f["file"]["size"];
    entry["uploadDetails"]["url"] = f["uploadDetails"]["put"]["url"];
    entry["uploadDetails"]["headers"] = f["uploadDetails"]["put"]["headers"];
    out["files"].append(entry);
  }
  ex.respondJson(200, compact(out));
}

// A bucket's files with fresh download URLs, for the page's download:
// {"files": [{"id", "path", "size", "modified", "downloadDetails": {"url", "expires"}}]}.
void fixtureBucketFiles(HttpExchange& ex, RouteContext& ctx) {
  // The name must agree with the placeholder in the route's pattern, because at() throws when
  // there is no such parameter.
  const std::string& bucketId = ctx.params.at("b");
  std::optional<BucketInfo> bucket = ctx.model.bucket(bucketId);
  // The test for an unknown bucket comes first, as the token may only be read from one that
  // exists. Both cases give the same 403, so the answer does not tell them apart.
  if (!bucket || bucket->token != tokenParam(ex.request().query)) {
    return ex.respondJson(403, "{\"error\":{\"code\":403,\"message\":\"invalid token\"}}\n");
  }
  Json::Value out;
  out["files"] = Json::Value(Json::arrayValue);
  // The loop walks this handler's own copy of the bucket and asks the model for each file afresh.
  // An id for which the model has no file is left out instead of failing the whole list.
  for (const std::string& id : bucket->fileIds) {
    std::optional<FileInfo> file = ctx.model.file(bucketId, id);
    if (!file) continue;
    Json::Value entry;
    entry["id"] = id;
    entry["path"] = file->name;
    entry["size"] = Json::UInt64(file->size);
    entry["modified"] = Json::Int64(file->modifiedMs);
    // The lifetime is 3600 * 1000 = 3600000 ms, one hour. The expiry on the next line is worked
    // out separately from the current time, so the two figures must be changed together.
    entry["downloadDetails"]["url"] = ctx.model.downloadUrl(bucketId, id, 3600 * 1000);
    entry["downloadDetails"]["expires"] = Json::Int64(ServiceModel::nowMs() + 3600 * 1000);
    out["files"].append(entry);
  }
  ex.respondJson(200, compact(out));
}

// The page's progress lines: kept in the request log, where tests read them.
void fixtureReport(HttpExchange& ex, RouteContext& ctx) {
  // Reading the body into ctx.loggedBody is all this handler does with it; the text is neither
  // parsed nor checked.
  if (!ex.readBody(ctx.loggedBody, kMaxFixtureBody)) return;
  ex.respondJson(200, "{}\n");
}

void fixtureScenarioGet(HttpExchange& ex, RouteContext& ctx) {
  std::string scenario = ctx.emulator.fixtureScenario();
  // Until a test has set a scenario the stored text is empty, which the page could not parse as
  // JSON. It gets an empty object instead and plays its defaults.
  ex.respondJson(200, scenario.empty() ? "{}\n" : scenario);
}

// Replaces the stored scenario as a whole; nothing is merged. The page plays the scenario it
// fetched at start-up and later looks only at navigateStep, so a test can post {"navigateStep": 1}
// alone to let the second navigation go. The body is read into a local string, not into
// ctx.loggedBody.
void fixtureScenarioSet(HttpExchange& ex, RouteContext& ctx) {
  std::string body;
  if (!ex.readBody(body, kMaxFixtureBody)) return;
  Json::Value parsed;
  // The page reads the scenario's settings as properties, so valid JSON of another kind, such as a
  // list, is refused and the previous scenario stays.
  if (!parse(body, parsed) || !parsed.isObject()) {
    return ex.respondJson(400, "{\"error\":{\"code\":400,\"message\":\"a JSON object expected\"}}\n");
  }
  ctx.emulator.setFixtureScenario(compact(parsed));
  ex.respondJson(200, "{}\n");
}

}  // namespace bv_emulator
