/*
 * Checks the JSON the page receives and the parameters it sends. The writer tests pass their
 * result through real text before looking at it, and count the members so that an added or lost
 * key fails. The reader tests feed parsed text to the configuration and group id readers, with
 * values on both sides of each limit they check.
 */
#include "json/TransferJson.h"

#include <string>

#include <gtest/gtest.h>

#include "json/JsonText.h"

namespace brivane {
namespace {

using bv_transfers::CDownloadManager;
using bv_transfers::CTransferManagerBase;
using bv_transfers::CUploadManager;

// The value as the page reads it: written out and parsed back.
Json::Value throughText(const Json::Value& value) {
  // Going through text matters because jsoncpp picks number types anew when parsing, so a value
  // that only looks right in memory would show up here. EXPECT is used since gtest's ASSERT macros
  // need a function that returns void.
  Json::Value parsed;
  EXPECT_TRUE(jsonFromString(jsonToString(value), parsed));
  return parsed;
}

// Each number is put through both functions. The rows for 0, 1, 3 and 4 expect different names for
// groups and files, so mixing up the two numberings fails.
TEST(TransferJsonTest, StatusNamesAsThePageSpellsThem) {
  const struct {
    int32_t value;
    const char* group;
    const char* file;
  } cases[] = {
      {0, "UNKNWON", "TRANSFERRING"}, {1, "TRANSFERRING", "COMPLETED"},
      {2, "ERRORED", "ERRORED"},      {3, "COMPLETED", "PAUSED"},
      {4, "PAUSED", "UNKNWON"},       {5, "UNKNWON", "UNKNWON"},
      {-1, "UNKNWON", "UNKNWON"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(groupStatusToString(c.value), c.group) << c.value;
    EXPECT_EQ(fileStatusToString(c.value), c.file) << c.value;
  }
}

// Fills the fields with values that stand out. errorType, retryCounter and completedFiles are not
// zero although they are never written, so the member count has something to catch.
CUploadManager::GroupState sampleUploadGroup() {
  CUploadManager::GroupState state;
  state.status = CTransferManagerBase::GROUP_STATUS_PAUSED;
  state.errorType = 1;
  state.bucketType = "share";
  // The writer does no range check: -1 goes out as "-1", although getGroupIdParam would refuse it.
  state.groupId = -1;
  // The two escaped bytes are one non-ASCII letter in UTF-8, which has to survive writing and
  // parsing.
  state.bucketId = "bucket-\xC3\xA9";
  state.bytesTransferred = 5000000000ull;
  // The largest 64-bit value; a detour through a signed integer or a double would change it.
  state.bytesTotal = 18446744073709551615ull;
  state.bytesPerSecond = 123456789012ull;
  // 12.5 is exact in binary, so float, double and text agree without rounding.
  state.percentTransferred = 12.5f;
  state.estimatedEta = 1766100000000ull;
  state.empty = false;
  state.paused = true;
  state.cancelled = true;
  state.retryCounter = 7;
  state.completedFiles = 3;
  state.marked = true;
  return state;
}

TEST(TransferJsonTest, UploadGroupStateRoundTripsEveryWrittenField) {
  const CUploadManager::GroupState state = sampleUploadGroup();
  Json::Value out;
  uploadGroupStateToJson(state, out);
  const Json::Value json = throughText(out);
  // Comparing with a Json::Value checks the type as well: the number -1 would fail, only the
  // string passes.
  EXPECT_EQ(json["id"], Json::Value("-1"));
  EXPECT_EQ(json["type"], Json::Value("PAUSED"));
  EXPECT_EQ(json["bucketId"].asString(), state.bucketId);
  EXPECT_EQ(json["bucketType"].asString(), "share");
  EXPECT_TRUE(json["paused"].asBool());
  EXPECT_FALSE(json["empty"].asBool());
  EXPECT_EQ(json["bytesTransferred"].asUInt64(), state.bytesTransferred);
  EXPECT_EQ(json["bytesTotal"].asUInt64(), state.bytesTotal);
  EXPECT_DOUBLE_EQ(json["percentTransferred"].asDouble(), 12.5);
  EXPECT_EQ(json["bytesTransferredPerSecond"].asUInt64(), state.bytesPerSecond);
  EXPECT_EQ(json["estimatedEta"].asUInt64(), state.estimatedEta);
  EXPECT_TRUE(json["cancelled"].asBool());
  EXPECT_TRUE(json["marked"].asBool());
  // Error type, retries and completed files stay inside the app.
  EXPECT_EQ(json.size(), 13u);
}

TEST(TransferJsonTest, DownloadGroupStateHasTheCommonKeysOnlyAndKeepsOtherMembers) {
  CDownloadManager::GroupState state;
  state.status = CTransferManagerBase::GROUP_STATUS_NONE;
  state.groupId = 17;
  state.bucketId = "b";
  // Filled so that the member count below would notice it if it were ever written.
  state.downloadFolder = L"/home/u/Downloads";
  Json::Value out(Json::objectValue);
  out["extra"] = "kept";
  downloadGroupStateToJson(state, out);
  const Json::Value json = throughText(out);
  EXPECT_EQ(json["id"], Json::Value("17"));
  EXPECT_EQ(json["type"], Json::Value("UNKNWON"));
  EXPECT_FALSE(json.isMember("marked"));
  EXPECT_EQ(json["extra"], Json::Value("kept"));
  EXPECT_EQ(json.size(), 13u);  // 12 keys and "extra".
}

TEST(TransferJsonTest, FileStateRoundTripsWithThePageSpellingInsideState) {
  CTransferManagerBase::FileState state;
  state.groupId = 2147483647;
  state.bucketId = "b1";
  state.fileId = "f1";
  state.status = CTransferManagerBase::FILE_STATUS_NONE;
  state.errorType = 3;
  // 4294967296 is one more than 32 bits can hold, so a narrowing cast would turn it into 0.
  state.bytesTransferred = 4294967296ull;
  state.bytesTotal = 8589934592ull;
  state.bytesPerSecond = 10;
  state.percentTransferred = 50.0f;
  state.estimatedEta = 99;
  Json::Value out;
  fileStateToJson(state, out);
  const Json::Value json = throughText(out);
  EXPECT_EQ(json["id"], Json::Value("2147483647"));
  EXPECT_EQ(json["bucketId"], Json::Value("b1"));
  EXPECT_EQ(json["fileId"], Json::Value("f1"));
  EXPECT_EQ(json["type"], Json::Value("UNKNWON"));
  const Json::Value& inner = json["state"];
  EXPECT_EQ(inner["type"], Json::Value("UNKNWON"));
  // The page reads this key with a single "r"; the next check makes sure that the usual spelling
  // is not sent in its place.
  EXPECT_EQ(inner["bytesTransfered"].asUInt64(), 4294967296ull);
  EXPECT_FALSE(inner.isMember("bytesTransferred"));
  EXPECT_EQ(inner["bytesTotal"].asUInt64(), 8589934592ull);
  EXPECT_DOUBLE_EQ(inner["percentTransferred"].asDouble(), 50.0);
  // Five outer members (id, bucketId, fileId, type, state) and four inner ones; the speed,
  // estimated end and error type set above must not appear.
  EXPECT_EQ(json.size(), 5u);
  EXPECT_EQ(inner.size(), 4u);
}

TEST(TransferJsonTest, UploadConfigurationRoundTripsThroughTheReader) {
  CUploadManager::Configuration config;
  // The largest 32-bit unsigned value, which would come back negative or be refused if it passed
  // through a signed int.
  config.maxConcurrentTransfers = 4294967295u;
  config.minMultipartSize = 10000000000ull;
  config.maxTransferRetries = 9;
  config.verifyTransfers = true;
  config.preventSleep = false;
  config.throttleBytesPerSecond = 123;
  config.serverTransferProgressInterval = 456;
  config.restEndPoint = "https://never.written/";
  Json::Value out;
  uploadConfigurationToJson(config, out);
  const Json::Value json = throughText(out);
  EXPECT_FALSE(json.isMember("restEndPoint"));
  // Six common keys and the upload interval.
  EXPECT_EQ(json.size(), 7u);
  CUploadManager::Configuration back;
  // Reading back into a fresh record shows that writer and reader agree on each key name.
  uploadConfigurationFromJson(json, back);
  EXPECT_EQ(back.maxConcurrentTransfers, config.maxConcurrentTransfers);
  EXPECT_EQ(back.minMultipartSize, config.minMultipartSize);
  EXPECT_EQ(back.maxTransferRetries, config.maxTransferRetries);
  EXPECT_EQ(back.verifyTransfers, config.verifyTransfers);
  EXPECT_EQ(back.preventSleep, config.preventSleep);
  EXPECT_EQ(back.throttleBytesPerSecond, config.throttleBytesPerSecond);
  EXPECT_EQ(back.serverTransferProgressInterval, config.serverTransferProgressInterval);
}

TEST(TransferJsonTest, ConfigurationReadersChangeOnlyThePresentKeys) {
  CTransferManagerBase::Configuration config;
  const CTransferManagerBase::Configuration defaults;
  Json::Value params;
  ASSERT_TRUE(jsonFromString("{\"preventSleep\": false}", params));
  configurationFromJson(params, config);
  EXPECT_FALSE(config.preventSleep);
  EXPECT_EQ(config.maxConcurrentTransfers, defaults.maxConcurrentTransfers);
  EXPECT_EQ(config.minMultipartSize, defaults.minMultipartSize);
  EXPECT_EQ(config.throttleBytesPerSecond, defaults.throttleBytesPerSecond);

  CUploadManager::Configuration upload;
  // Parsing replaces the old content of params, so preventSleep from the first part is gone here.
  ASSERT_TRUE(jsonFromString(
      "{\"serverTransferProgressInterval\": 1000, \"throttleBytesPerSecond\": 2000}", params));
  uploadConfigurationFromJson(params, upload);
  EXPECT_EQ(upload.serverTransferProgressInterval, 1000u);
  EXPECT_EQ(upload.throttleBytesPerSecond, 2000u);

  CTransferManagerBase::Configuration untouched;
  // Null parameters act like an empty object: no key is found and nothing is stored.
  configurationFromJson(Json::Value(), untouched);
  EXPECT_EQ(untouched.maxTransferRetries, defaults.maxTransferRetries);
}

TEST(TransferJsonTest, ConfigurationValuesThatDoNotConvertThrow) {
  // The first and third are one step outside the unsigned 32-bit range, 0 to 4294967295. The
  // others are strings, which jsoncpp does not convert to numbers or booleans, not even "2".
  const char* const cases[] = {
      "{\"maxConcurrentTransfers\": -1}",
      "{\"maxConcurrentTransfers\": \"2\"}",
      "{\"maxTransferRetries\": 4294967296}",
      "{\"minMultipartSize\": \"big\"}",
      "{\"verifyUploads\": \"yes\"}",
  };
  for (const char* text : cases) {
    Json::Value params;
    // The text itself must parse, so the exception expected below can only come from the
    // conversion.
    ASSERT_TRUE(jsonFromString(text, params)) << text;
    CTransferManagerBase::Configuration config;
    EXPECT_THROW(configurationFromJson(params, config), std::exception) << text;
  }
}

TEST(TransferJsonTest, GroupIdIsAWholeDecimalNumberOrRefused) {
  // Holds both forms, string and JSON number, at and just past the limit of 2147483647. 12.0 is
  // refused although it is whole, because it parses as a real number. In refused rows id is a
  // filler that is not compared.
  const struct {
    const char* params;
    bool valid;
    int32_t id;
  } cases[] = {
      {"{\"groupId\": \"12\"}", true, 12},
      {"{\"groupId\": \"0\"}", true, 0},
      {"{\"groupId\": \"007\"}", true, 7},
      {"{\"groupId\": \"2147483647\"}", true, 2147483647},
      {"{\"groupId\": 12}", true, 12},
      {"{\"groupId\": 0}", true, 0},
      {"{\"groupId\": 2147483647}", true, 2147483647},
      {"{\"groupId\": \"12abc\"}", false, 0},
      {"{\"groupId\": \"abc\"}", false, 0},
      {"{\"groupId\": \"\"}", false, 0},
      {"{\"groupId\": \"-3\"}", false, 0},
      {"{\"groupId\": \"+3\"}", false, 0},
      {"{\"groupId\": \" 12\"}", false, 0},
      {"{\"groupId\": \"12 \"}", false, 0},
      {"{\"groupId\": \"1.5\"}", false, 0},
      {"{\"groupId\": \"2147483648\"}", false, 0},
      {"{\"groupId\": \"99999999999999999999999\"}", false, 0},
      {"{\"groupId\": -3}", false, 0},
      {"{\"groupId\": 2147483648}", false, 0},
      {"{\"groupId\": 18446744073709551615}", false, 0},
      {"{\"groupId\": 12.5}", false, 0},
      {"{\"groupId\": 12.0}", false, 0},
      {"{\"groupId\": true}", false, 0},
      {"{\"groupId\": null}", false, 0},
      {"{\"groupId\": [12]}", false, 0},
      {"{}", false, 0},
      {"null", false, 0},
      {"[\"12\"]", false, 0},
  };
  for (const auto& c : cases) {
    Json::Value params;
    ASSERT_TRUE(jsonFromString(c.params, params)) << c.params;
    if (c.valid) {
      EXPECT_EQ(getGroupIdParam(params), c.id) << c.params;
    } else {
      // The exact type matters: a jsoncpp exception for null, an array or a boolean would not
      // pass.
      EXPECT_THROW(getGroupIdParam(params), BadGroupIdError) << c.params;
    }
  }
}

}  // namespace
}  // namespace brivane
