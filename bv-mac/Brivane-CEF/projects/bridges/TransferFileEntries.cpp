/*
 * Turns the JSON a page sends about buckets, uploads and downloads into plain records. The three
 * readers share one pattern: reset the output, test the required keys in a fixed order, and return
 * false with a reason at the first one that fails. The reason is written only on failure, and by
 * then the output may be partly filled, so it is meaningful only after a true return. Key lookups
 * on the parsed values go through small helpers that treat a value of the wrong JSON type as a
 * missing key.
 */
#include "bridges/TransferFileEntries.h"

#include <exception>

#include "bvt-core/string_convert.h"

namespace brivane {

namespace {

// The member key of value, or null; never adds one.
const Json::Value* member(const Json::Value& value, const char* key) {
  // jsoncpp's find fails on arrays, strings and numbers, so they are turned away first. A key
  // looked up in such a value simply counts as missing.
  if (!value.isObject()) return nullptr;
  return value.find(key, key + std::char_traits<char>::length(key));
}

bool nonEmptyString(const Json::Value& value, const char* key, std::string& out) {
  const Json::Value* v = member(value, key);
  if (v == nullptr || !v->isString()) return false;
  // A present but empty string is stored and still returns false, while a missing or non-string
  // key leaves out as it was.
  out = v->asString();
  return !out.empty();
}

bool isAbsentOrNull(const Json::Value* v) { return v == nullptr || v->isNull(); }

}  // namespace

bool readBucketParams(const Json::Value& params, BucketParams& out, std::string& why) {
  out = BucketParams();
  const Json::Value* type = member(params, "bucketType");
  if (type != nullptr && type->isString()) out.bucketType = type->asString();
  const Json::Value* expires = member(params, "tokenExpires");
  // This runs before the required keys are tested, so a "tokenExpires" of "soon" throws even when
  // "bucketId" is missing too.
  if (!isAbsentOrNull(expires)) out.tokenExpires = expires->asUInt64();
  if (!nonEmptyString(params, "bucketId", out.bucketId)) {
    why = "\"bucketId\" is missing or not a non-empty string";
    return false;
  }
  if (!nonEmptyString(params, "token", out.token)) {
    why = "\"token\" is missing or not a non-empty string";
    return false;
  }
  return true;
}

bool parseUploadFileEntry(const Json::Value& entry, bv_transfers::CUploadManager::FileDesc& out,
                          std::string& why) {
  // Headers are appended further down, so without this reset a record reused for several entries
  // would collect the headers of earlier ones.
  out = bv_transfers::CUploadManager::FileDesc();
  if (!entry.isObject()) {
    why = "the entry is not an object";
    return false;
  }
  if (!nonEmptyString(entry, "id", out.uid)) {
    why = "\"id\" is missing or not a non-empty string";
    return false;
  }
  std::string fileUrl;
  if (!nonEmptyString(entry, "fileURL", fileUrl)) {
    why = "\"fileURL\" is missing or not a non-empty string";
    return false;
  }
  bv_transfers::string_convert::StringToWstring(fileUrl, out.fileUrl);
  const Json::Value* details = member(entry, "uploadDetails");
  // Having no details is a success: uploadUrl and headers stay empty.
  if (isAbsentOrNull(details)) return true;
  if (!details->isObject()) {
    why = "\"uploadDetails\" is not an object";
    return false;
  }
  const Json::Value* url = member(*details, "url");
  if (!isAbsentOrNull(url)) {
    if (!url->isString()) {
      why = "\"uploadDetails\".\"url\" is not a string";
      return false;
    }
    out.uploadUrl = url->asString();
  }
  const Json::Value* headers = member(*details, "headers");
  if (isAbsentOrNull(headers)) return true;
  if (!headers->isObject()) {
    why = "\"uploadDetails\".\"headers\" is not an object";
    return false;
  }
  // jsoncpp keeps object members sorted, so headers come out in name order, not in the order the
  // page wrote them.
  for (const std::string& name : headers->getMemberNames()) {
    // Passing both ends of the name keeps a name with an embedded NUL whole.
    const Json::Value* value = headers->find(name.data(), name.data() + name.size());
    if (value != nullptr && value->isString()) out.headers.emplace_back(name, value->asString());
  }
  return true;
}

bool parseDownloadFileEntry(const Json::Value& entry, bv_transfers::CDownloadManager::FileDownloadDetails& out,
                            std::string& why, std::string& notes) {
  out = bv_transfers::CDownloadManager::FileDownloadDetails();
  // The record's numbers have no defaults of their own.
  out.size = 0;
  out.modified = 0;
  out.expires = 0;
  notes.clear();
  if (!entry.isObject()) {
    why = "the entry is not an object";
    return false;
  }
  if (!nonEmptyString(entry, "id", out.fileId)) {
    why = "\"id\" is missing or not a non-empty string";
    return false;
  }
  std::string path;
  if (!nonEmptyString(entry, "path", path)) {
    why = "\"path\" is missing or not a non-empty string";
    return false;
  }
  bv_transfers::string_convert::StringToWstring(path, out.path);
  const Json::Value* size = member(entry, "size");
  // isUInt64 refuses "10", -1, 1.5 and null without throwing, and guarantees that asUInt64 below
  // succeeds. A size of 0 is accepted, so empty files pass.
  if (size == nullptr || !size->isUInt64()) {
    why = "\"size\" is missing or not an unsigned integer";
    return false;
  }
  out.size = size->asUInt64();
  const Json::Value* modified = member(entry, "modified");
  if (modified != nullptr && modified->isUInt64()) out.modified = modified->asUInt64();
  const Json::Value* md5 = member(entry, "md5Digest");
  if (md5 != nullptr && md5->isString()) out.md5Digest = md5->asString();
  const Json::Value* details = member(entry, "downloadDetails");
  // Unlike in an upload entry, details of the wrong type do not refuse the entry; url stays empty
  // and expires stays 0.
  if (details == nullptr || !details->isObject()) {
    notes = "no \"downloadDetails\" object; a download URL will be asked for";
    return true;
  }
  const Json::Value* url = member(*details, "url");
  if (url != nullptr && url->isString()) {
    out.url = url->asString();
  } else {
    notes = "\"downloadDetails\" has no string \"url\"; a download URL will be asked for";
  }
  const Json::Value* expires = member(*details, "expires");
  if (expires != nullptr && expires->isUInt64()) {
    out.expires = expires->asUInt64();
  } else {
    // Both notes can apply: for an empty "downloadDetails" object the "url" note comes first, then
    // "; ", then the "expires" note.
    if (!notes.empty()) notes += "; ";
    notes += "\"downloadDetails\" has no unsigned \"expires\"";
  }
  return true;
}

}  // namespace brivane
