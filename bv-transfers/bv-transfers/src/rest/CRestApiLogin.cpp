/*
 * Trades a user id and password for a token: the send posts them to /login, and the receive reads
 * the token and its expiry from the answer.
 */
#include "rest/CRestApiLogin.h"

#include <json/value.h>

#include "log/LogLine.h"
#include "rest/RestJson.h"

namespace bv_transfers {

dt_error CRestApiLogin::sendRequest(RequestDetails& details) {
  Json::Value body(Json::objectValue);
  body["password"] = details.password;
  body["userId"] = details.userId;
  return CRestApiCallBase::sendRequest("/login", body, HeaderList(), POST);
}

dt_error CRestApiLogin::receiveResponse(ResponseDetails& details) {
  Json::Value answer;
  const dt_error rc = CRestApiCallBase::receiveResponse(answer);
  if (rc != DT_SUCCESS) return rc;
  try {
    if (!rest_json::has(answer, "token")) return DT_FAILURE;
    // Filled aside and copied out only after both reads, so an exception from either leaves the
    // caller's details as they were.
    ResponseDetails parsed;
    parsed.token = rest_json::text(answer["token"]);
    parsed.tokenExpiry = rest_json::unsigned64(rest_json::member(answer, "tokenExpires"));
    details = parsed;
    return DT_SUCCESS;
  } catch (const std::exception& e) {
    BV_LOG_ERROR("Unexpected member type in REST response: " << e.what());
    return DT_FAILURE;
  }
}

}  // namespace bv_transfers
