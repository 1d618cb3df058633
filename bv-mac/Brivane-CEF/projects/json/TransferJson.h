#ifndef BRIVANE_JSON_TRANSFER_JSON_H_
#define BRIVANE_JSON_TRANSFER_JSON_H_

// The transfer library's records as the page sees them. Writers set their
// keys on out, which must be an object or null (null becomes an object);
// other members of out stay. Readers convert with jsoncpp and let its
// exception out when a member does not convert (the bridge base turns it
// into a failure for the page).

#include <cstdint>
#include <stdexcept>
#include <string>

#include <json/value.h>

#include "bv-transfers/CDownloadManager.h"
#include "bv-transfers/CTransferManagerBase.h"
#include "bv-transfers/CUploadManager.h"

namespace brivane {

// "TRANSFERRING", "ERRORED", "COMPLETED", "PAUSED" for 1 to 4; "UNKNWON"
// for any other value.
std::string groupStatusToString(int32_t status);
// "TRANSFERRING", "COMPLETED", "ERRORED", "PAUSED" for 0 to 3; "UNKNWON"
// for any other value.
std::string fileStatusToString(int32_t status);

// The group state keys common to both directions; all of a download
// group's.
void downloadGroupStateToJson(const bv_transfers::CTransferManagerBase::GroupState& state,
                              Json::Value& out);
// The common keys and "marked".
void uploadGroupStateToJson(const bv_transfers::CUploadManager::GroupState& state,
                            Json::Value& out);
void fileStateToJson(const bv_transfers::CTransferManagerBase::FileState& state,
                     Json::Value& out);

void configurationToJson(const bv_transfers::CTransferManagerBase::Configuration& config,
                         Json::Value& out);
// The common keys and "serverTransferProgressInterval".
void uploadConfigurationToJson(const bv_transfers::CUploadManager::Configuration& config,
                               Json::Value& out);

// Stores each configuration key present in params; absent keys leave their
// field as it was.
void configurationFromJson(const Json::Value& params,
                           bv_transfers::CTransferManagerBase::Configuration& config);
void uploadConfigurationFromJson(const Json::Value& params,
                                 bv_transfers::CUploadManager::Configuration& config);

// A "groupId" parameter that names no possible group.
class BadGroupIdError : public std::invalid_argument {
 public:
  BadGroupIdError();
};

// The "groupId" member of params: a string of decimal digits only, or a
// JSON integer, from 0 to 2147483647. Anything else (missing, null, empty,
// signs, blanks, trailing characters, fractions, out of range) throws
// BadGroupIdError: a page that sends a broken id must not address group 0.
int32_t getGroupIdParam(const Json::Value& params);

}  // namespace brivane

#endif  // BRIVANE_JSON_TRANSFER_JSON_H_
