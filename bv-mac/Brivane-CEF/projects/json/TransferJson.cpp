/*
 * Translates between the transfer library's records and the JSON that the page exchanges with the
 * application. The upload writers and reader first run the common version and then handle their
 * one extra key, so a change to a common key reaches both directions. The configuration readers
 * and the group id reader look members up through member(), which lets them take parameters that
 * are not an object. The key names are a contract with the page, including the odd spellings, and
 * some differ from the field names, as verifyUploads does from verifyTransfers.
 */
#include "json/TransferJson.h"

#include <limits>

namespace brivane {

namespace {

using bv_transfers::CTransferManagerBase;

const char kUnknownStatus[] = "UNKNWON";  // The page expects this spelling.

// Group ids travel as strings, 17 as "17"; getGroupIdParam takes that form back.
Json::Value groupIdToJson(int32_t id) { return Json::Value(std::to_string(id)); }

// The cast selects jsoncpp's 64-bit unsigned constructor, whichever built-in type uint64_t is on
// the platform.
Json::Value u64(uint64_t v) { return Json::Value(static_cast<Json::UInt64>(v)); }

void ensureObject(Json::Value& out) {
  if (out.isNull()) out = Json::Value(Json::objectValue);
}

// Null when params is not an object or lacks the key. The type check comes first because find() on
// an array, a string or a number is an error in jsoncpp. A key present with a JSON null is still
// found, and jsoncpp converts that to 0 or false.
const Json::Value* member(const Json::Value& params, const char* key) {
  if (!params.isObject()) return nullptr;
  return params.find(key, key + std::char_traits<char>::length(key));
}

}  // namespace

std::string groupStatusToString(int32_t status) {
  switch (status) {
    case CTransferManagerBase::GROUP_STATUS_TRANSFERRING: return "TRANSFERRING";
    case CTransferManagerBase::GROUP_STATUS_ERRORED: return "ERRORED";
    case CTransferManagerBase::GROUP_STATUS_COMPLETED: return "COMPLETED";
    case CTransferManagerBase::GROUP_STATUS_PAUSED: return "PAUSED";
    default: return kUnknownStatus;
  }
}

// Not interchangeable with groupStatusToString, as the numbers differ: 1 is "COMPLETED" for a file
// but "TRANSFERRING" for a group.
std::string fileStatusToString(int32_t status) {
  switch (status) {
    case CTransferManagerBase::FILE_STATUS_TRANSFERRING: return "TRANSFERRING";
    case CTransferManagerBase::FILE_STATUS_COMPLETED: return "COMPLETED";
    case CTransferManagerBase::FILE_STATUS_ERRORED: return "ERRORED";
    case CTransferManagerBase::FILE_STATUS_PAUSED: return "PAUSED";
    default: return kUnknownStatus;
  }
}

void downloadGroupStateToJson(const CTransferManagerBase::GroupState& state, Json::Value& out) {
  ensureObject(out);
  out["id"] = groupIdToJson(state.groupId);
  out["type"] = groupStatusToString(state.status);
  out["bucketId"] = state.bucketId;
  out["bucketType"] = state.bucketType;
  out["paused"] = state.paused;
  out["empty"] = state.empty;
  out["bytesTransferred"] = u64(state.bytesTransferred);
  out["bytesTotal"] = u64(state.bytesTotal);
  out["percentTransferred"] = static_cast<double>(state.percentTransferred);
  out["bytesTransferredPerSecond"] = u64(state.bytesPerSecond);
  out["estimatedEta"] = u64(state.estimatedEta);
  out["cancelled"] = state.cancelled;
}

void uploadGroupStateToJson(const bv_transfers::CUploadManager::GroupState& state,
                            Json::Value& out) {
  // The common writer runs first and makes out an object, so "marked" is added to the same object.
  downloadGroupStateToJson(state, out);
  out["marked"] = state.marked;
}

void fileStateToJson(const CTransferManagerBase::FileState& state, Json::Value& out) {
  ensureObject(out);
  out["id"] = groupIdToJson(state.groupId);
  out["bucketId"] = state.bucketId;
  out["fileId"] = state.fileId;
  // The same status text goes out twice, at the top level and inside "state". Speed, estimated end
  // and error type of a file are not written.
  const std::string status = fileStatusToString(state.status);
  out["type"] = status;
  Json::Value inner(Json::objectValue);
  inner["type"] = status;
  inner["bytesTransfered"] = u64(state.bytesTransferred);  // Spelled so for the page.
  inner["bytesTotal"] = u64(state.bytesTotal);
  inner["percentTransferred"] = static_cast<double>(state.percentTransferred);
  out["state"] = inner;
}

void configurationToJson(const CTransferManagerBase::Configuration& config, Json::Value& out) {
  ensureObject(out);
  out["maxConcurrentTransfers"] = Json::Value(static_cast<Json::UInt>(config.maxConcurrentTransfers));
  out["minMultipartSize"] = u64(config.minMultipartSize);
  out["maxTransferRetries"] = Json::Value(static_cast<Json::UInt>(config.maxTransferRetries));
  out["verifyUploads"] = config.verifyTransfers;
  out["preventSleep"] = config.preventSleep;
  out["throttleBytesPerSecond"] = u64(config.throttleBytesPerSecond);
}

void uploadConfigurationToJson(const bv_transfers::CUploadManager::Configuration& config,
                               Json::Value& out) {
  configurationToJson(config, out);
  out["serverTransferProgressInterval"] =
      Json::Value(static_cast<Json::UInt>(config.serverTransferProgressInterval));
}

// Fields are stored one by one. When a later key does not convert, the exception leaves the
// earlier ones already changed in config, so a caller that needs all or nothing should pass a
// copy.
void configurationFromJson(const Json::Value& params,
                           CTransferManagerBase::Configuration& config) {
  if (const Json::Value* v = member(params, "maxConcurrentTransfers")) {
    config.maxConcurrentTransfers = v->asUInt();
  }
  if (const Json::Value* v = member(params, "minMultipartSize")) {
    config.minMultipartSize = v->asUInt64();
  }
  if (const Json::Value* v = member(params, "maxTransferRetries")) {
    config.maxTransferRetries = v->asUInt();
  }
  if (const Json::Value* v = member(params, "verifyUploads")) config.verifyTransfers = v->asBool();
  if (const Json::Value* v = member(params, "preventSleep")) config.preventSleep = v->asBool();
  if (const Json::Value* v = member(params, "throttleBytesPerSecond")) {
    config.throttleBytesPerSecond = v->asUInt64();
  }
}

void uploadConfigurationFromJson(const Json::Value& params,
                                 bv_transfers::CUploadManager::Configuration& config) {
  // An exception from the common keys leaves before the interval is looked at.
  configurationFromJson(params, config);
  if (const Json::Value* v = member(params, "serverTransferProgressInterval")) {
    config.serverTransferProgressInterval = v->asUInt();
  }
}

BadGroupIdError::BadGroupIdError()
    : std::invalid_argument("groupId is not a whole decimal number from 0 to 2147483647") {}

int32_t getGroupIdParam(const Json::Value& params) {
  const Json::Value* v = member(params, "groupId");
  if (v == nullptr) throw BadGroupIdError();
  const Json::LargestUInt kMax = static_cast<Json::LargestUInt>(std::numeric_limits<int32_t>::max());
  // The stored type is tested rather than isInt(), which would also accept 12.0. jsoncpp's reader
  // stores 2147483647 as signed and 2147483648 as unsigned, so both integer types need their own
  // range check.
  if (v->type() == Json::intValue) {
    const Json::LargestInt n = v->asLargestInt();
    // The sign is tested first, since a negative number cast to unsigned would turn into a huge
    // one.
    if (n < 0 || static_cast<Json::LargestUInt>(n) > kMax) throw BadGroupIdError();
    return static_cast<int32_t>(n);
  }
  if (v->type() == Json::uintValue) {
    const Json::LargestUInt n = v->asLargestUInt();
    if (n > kMax) throw BadGroupIdError();
    return static_cast<int32_t>(n);
  }
  if (v->type() != Json::stringValue) throw BadGroupIdError();
  const std::string text = v->asString();
  if (text.empty()) throw BadGroupIdError();
  Json::LargestUInt n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') throw BadGroupIdError();
    n = n * 10 + static_cast<Json::LargestUInt>(c - '0');
    // Checked after each digit, so n is at most 2147483647 before the next multiplication and
    // cannot wrap, however long the text is. For "2147483648", nine digits give 214748364 and the
    // tenth gives 2147483648, which is refused. Leading zeros do no harm: "007" gives 7.
    if (n > kMax) throw BadGroupIdError();
  }
  return static_cast<int32_t>(n);
}

}  // namespace brivane
