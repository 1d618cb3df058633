#ifndef BRIVANE_BRIDGE_QUERY_LOG_REDACTOR_H_
#define BRIVANE_BRIDGE_QUERY_LOG_REDACTOR_H_

#include <string>

#include <json/value.h>

namespace brivane {

// The most bytes of a request that a "Received query: " line shows.
const std::string::size_type kMaxLoggedRequestBytes = 2048;

// The compact text of a parsed bridge request with every secret replaced by
// the library's mask, cut to kMaxLoggedRequestBytes:
//  - the value of every "token" and "password" member, at any depth;
//  - every value inside a "headers" member, at any depth (names kept);
//  - the same inside every string value that holds JSON (starts with '{' or
//    '['), written back compact; JSON nested in strings more than four
//    deep is masked whole;
//  - the private parameters of some methods: the clipboard text of
//    "copyToClipboard" and the query of a contact "search";
//  - then, over the whole text, what bv_transfers::maskSecrets masks: URL
//    query values and user information, secret header lines, secrets in
//    JSON held inside strings.
std::string redactRequestForLog(const Json::Value& request);

}  // namespace brivane

#endif  // BRIVANE_BRIDGE_QUERY_LOG_REDACTOR_H_
